// The door server under load (`vireo-node serve BBSDIR --telnet`, real
// pager1 doors): a caller on every node of a BBS directory at the menu at
// once (255, the most node numbers a door takes), what the server and its
// doors cost then and a door's memory; the caller beyond them, the 256th,
// and the busy line; 100 callers a second, each connecting, taking its menu
// and hanging up, and the time to each one's first menu byte; a caller on
// every node paging at once, as the hub's board shows them. The callers are ours
// (crowd.h), on loopback. See bench/README.md.
//
// Prints one line per figure for bench/run:
//   ROW <tab> figure <tab> measured <tab> reference <tab> target <tab> verdict
//
//   server_bench [--build DIR] [--callers N] [--rate N] [--rate-seconds S]
//                [--cpu-seconds S] [--verbose]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/server/crowd.h"
#include "bench/server/served.h"
#include "bench/whole/processes.h"
#include "tests/support/wait_until.h"

namespace bench {
namespace {

// The last words of the sample page.ini's menu, and of the reason prompt.
constexpr const char* kMenuEnd = "other trouble";
constexpr const char* kReasonPrompt = "Reason";
constexpr const char* kBusyLine = "All nodes are busy, please call again.\r\n";

struct Options {
  std::string build = "build";
  int callers = 255;  // node numbers go from 1 to 255
  int rate = 100;
  double rateSeconds = 5;
  double cpuSeconds = 20;
  bool verbose = false;
};
Options gOpt;

void Note(const std::string& what) {
  if (gOpt.verbose) std::fprintf(stderr, "server_bench: %s\n", what.c_str());
}

std::string Fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

void Row(const std::string& figure, const std::string& measured, const std::string& reference,
         const std::string& target, bool met) {
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), reference.c_str(), target.c_str(),
              met ? "met" : "MISSED");
  std::fflush(stdout);
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  double one = 0;
  f >> one;
  return Fmt("load %.1f", one);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = std::min(v.size() - 1, static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1))));
  return v[at];
}

double CpuOf(const std::vector<pid_t>& pids) {
  double s = 0;
  for (pid_t p : pids) s += CpuSeconds(p);
  return s;
}

// Why callers did not get somewhere: the first few, for the log.
std::string Trouble(Crowd& crowd, const std::string& want) {
  std::string why;
  int told = 0;
  for (size_t i = 0; i < crowd.Size() && told < 3; ++i) {
    const Call& c = crowd[i];
    if (c.data.find(want) != std::string::npos) continue;
    ++told;
    why += "; caller " + std::to_string(i) + " from " + c.from + ": " +
           (!c.error.empty() ? c.error
            : c.closedAt > 0 ? "closed by the server after " + std::to_string(c.data.size()) + " bytes"
                             : std::to_string(c.data.size()) + " bytes so far");
  }
  return why;
}

void WaitForDoorsToEnd(Served& served, Crowd& crowd, double limit) {
  if (!crowd.PumpUntil([&] { return served.Children().empty(); }, limit))
    throw std::runtime_error(std::to_string(served.Children().size()) + " doors still run " + Fmt("%.0f", limit) +
                             " s after their callers hung up");
}

// Every caller gets through the negotiation to the whole menu.
void ToTheMenu(Crowd& crowd, size_t n, const std::string& what) {
  if (!crowd.PumpUntil([&] { return crowd.Holding(kMenuEnd) >= n; }, 60))
    throw std::runtime_error(std::to_string(crowd.Holding(kMenuEnd)) + " of " + std::to_string(n) + " " + what +
                             " reached the menu in 60 s" + Trouble(crowd, kMenuEnd));
}

void AtTheMenu(Served& served, size_t& number) {
  const auto n = static_cast<size_t>(gOpt.callers);
  Crowd crowd(served.Port("telnet"), number);
  number += n + 16;
  for (size_t i = 0; i < n; ++i) crowd.Dial();
  ToTheMenu(crowd, n, "callers");
  Note(std::to_string(n) + " callers at the menu");
  crowd.PumpUntil([] { return false; }, 2);  // the doors settle into their wait
  const std::vector<pid_t> doors = served.Children();
  std::vector<pid_t> all = doors;
  all.push_back(served.Pid());
  const double serveBefore = CpuSeconds(served.Pid()), allBefore = CpuOf(all), t0 = Now();
  crowd.PumpUntil([] { return false; }, gOpt.cpuSeconds);
  const double wall = Now() - t0;
  const double serveShare = (CpuSeconds(served.Pid()) - serveBefore) / wall;
  const double share = (CpuOf(all) - allBefore) / wall;
  const std::string label = std::to_string(n) + " telnet callers at the menu through the server";
  Row(label + ": CPU of serve and its " + std::to_string(doors.size()) + " doors (" + Fmt("%.0f", gOpt.cpuSeconds) +
          " s)",
      Fmt("%.3f %% of a core", 100 * share), "serve alone " + Fmt("%.3f %%", 100 * serveShare), "< 1 core",
      share < 1.0 && doors.size() == n);
  double pss = 0, rss = 0;
  for (pid_t d : doors) {
    const Memory m = MemoryOf(d);
    pss += m.pssKb;
    rss += m.rssKb;
  }
  const double count = std::max<double>(1, static_cast<double>(doors.size()));
  const Memory serve = MemoryOf(served.Pid());
  Row(label + ": memory of a door, PSS (RSS)", Fmt("%.0f kB", pss / count) + Fmt(" (%.0f kB)", rss / count),
      "serve: " + Fmt("%.0f kB", serve.pssKb) + Fmt(" (%.0f kB)", serve.rssKb), "PSS <= 600 kB", pss / count <= 600);

  // One more caller than there are nodes, a few times.
  std::vector<double> busy;
  bool told = true;
  for (int k = 0; k < 5; ++k) {
    const size_t b = crowd.Dial();
    crowd.PumpUntil([&] { return crowd[b].closedAt > 0; }, 5);
    const Call& c = crowd[b];
    told = told && c.data == kBusyLine;
    busy.push_back(1000 * ((c.closedAt > 0 ? c.closedAt : Now()) - c.dialAt));
  }
  const double worst = *std::max_element(busy.begin(), busy.end());
  Row("a caller beyond the " + std::to_string(n) + " nodes: connect to the busy line and the close (5 callers)",
      Fmt("%.1f ms most", worst) + Fmt(", %.1f ms median", Percentile(busy, 0.5)) + (told ? "" : ", WRONG LINE"),
      LoadAverage(), "< 100 ms, the line", told && worst < 100);
  for (size_t i = 0; i < crowd.Size(); ++i) crowd.HangUp(i);
  WaitForDoorsToEnd(served, crowd, 30);
}

void Rate(Served& served, size_t& number) {
  const auto total = static_cast<size_t>(gOpt.rate * gOpt.rateSeconds);
  Crowd crowd(served.Port("telnet"), number);
  number += total + 16;
  const std::string loadBefore = LoadAverage();
  const double t0 = Now();
  auto hangUpThoseServed = [&] {
    for (size_t i = 0; i < crowd.Size(); ++i)
      if (!crowd[i].hungUp && crowd[i].data.find(kMenuEnd) != std::string::npos) crowd.HangUp(i);
  };
  for (size_t k = 0; k < total; ++k) {
    const double due = t0 + static_cast<double>(k) / gOpt.rate;
    while (Now() < due) {
      crowd.Pump(due - Now());
      hangUpThoseServed();
    }
    crowd.Dial();
  }
  const double dialled = Now() - t0;
  crowd.PumpUntil(
      [&] {
        hangUpThoseServed();
        for (size_t i = 0; i < crowd.Size(); ++i)
          if (!crowd[i].hungUp && crowd[i].fd >= 0) return false;
        return true;
      },
      30);
  std::vector<double> firstByte;
  size_t menus = 0;
  for (size_t i = 0; i < crowd.Size(); ++i) {
    const Call& c = crowd[i];
    if (c.data.find(kMenuEnd) != std::string::npos) ++menus;
    if (c.firstDataAt > 0) firstByte.push_back(1000 * (c.firstDataAt - c.dialAt));
  }
  const std::string load = loadBefore + " to " + LoadAverage().substr(5);
  const std::string label = std::to_string(gOpt.rate) + " callers a second (" + std::to_string(total) + " in " +
                            Fmt("%.1f s", dialled) + "), each taking its menu and hanging up";
  Row(label + ": callers given their menu", std::to_string(menus) + " of " + std::to_string(total), load, "every one",
      menus == total);
  Row(label + ": connect to the first byte of the menu, median", Fmt("%.1f ms", Percentile(firstByte, 0.5)), load,
      "< 50 ms", firstByte.size() == total && Percentile(firstByte, 0.5) < 50);
  Row(label + ": connect to the first byte of the menu, 99th percentile",
      Fmt("%.1f ms", Percentile(firstByte, 0.99)) + Fmt(" (most %.1f ms)", Percentile(firstByte, 1.0)), load,
      "< 200 ms", firstByte.size() == total && Percentile(firstByte, 0.99) < 200);
  if (menus < total) Note("callers without their menu" + Trouble(crowd, kMenuEnd));
  WaitForDoorsToEnd(served, crowd, 30);
}

void Paging(Served& served, size_t& number) {
  const auto n = static_cast<size_t>(gOpt.callers);
  Crowd crowd(served.Port("telnet"), number);
  number += n + 16;
  for (size_t i = 0; i < n; ++i) crowd.Dial();
  ToTheMenu(crowd, n, "callers");
  std::vector<size_t> menuEnd(n);
  for (size_t i = 0; i < n; ++i) {
    menuEnd[i] = crowd[i].data.size();
    crowd.Type(i, "1");
  }
  auto prompted = [&] {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) k += crowd[i].data.find(kReasonPrompt, menuEnd[i]) != std::string::npos;
    return k;
  };
  if (!crowd.PumpUntil([&] { return prompted() == n; }, 30))
    throw std::runtime_error(std::to_string(prompted()) + " of " + std::to_string(n) + " callers were asked a reason");
  for (size_t i = 0; i < n; ++i) crowd.Type(i, "Bench page " + std::to_string(i) + "\r");
  const double entered = Now();
  const std::string cookie = served.SignIn();
  int paging = 0;
  double seen = 0;
  // The board, read again until it shows every page (the doors page for
  // 30 s: long enough for all of them to have begun).
  while (Now() - entered < 20) {
    crowd.Pump(0.2);
    paging = NodesOnTheBoard(served, cookie, "paging");
    if (paging == static_cast<int>(n)) {
      seen = Now() - entered;
      break;
    }
  }
  Row(std::to_string(n) + " callers paging at once: the nodes paging on the hub's board",
      std::to_string(paging) + " of " + std::to_string(n) +
          (seen > 0 ? Fmt(", %.1f s after the last Enter", seen) : ""),
      LoadAverage(), "all " + std::to_string(n), paging == static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) crowd.HangUp(i);
  WaitForDoorsToEnd(served, crowd, 30);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "server_bench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--build") gOpt.build = value();
    else if (a == "--callers") gOpt.callers = std::atoi(value().c_str());
    else if (a == "--rate") gOpt.rate = std::atoi(value().c_str());
    else if (a == "--rate-seconds") gOpt.rateSeconds = std::atof(value().c_str());
    else if (a == "--cpu-seconds") gOpt.cpuSeconds = std::atof(value().c_str());
    else if (a == "--verbose") gOpt.verbose = true;
    else {
      std::fprintf(stderr,
                   "usage: server_bench [--build DIR] [--callers N] [--rate N] [--rate-seconds S] "
                   "[--cpu-seconds S] [--verbose]\n");
      return 2;
    }
  }
  if (gOpt.callers < 1 || gOpt.callers > 255 || gOpt.rate < 1) {
    std::fprintf(stderr, "server_bench: --callers must be 1 to 255 (the node numbers), --rate at least 1\n");
    return 2;
  }
  // A socket and a pidfd a caller here and in serve, and the doors' own.
  rlimit fds{};
  if (getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < fds.rlim_max) {
    fds.rlim_cur = fds.rlim_max;
    setrlimit(RLIMIT_NOFILE, &fds);
  }
  // Outside the attempt: serve's log goes with a failure.
  std::unique_ptr<Scratch> scratch;
  std::unique_ptr<Served> server;
  try {
    scratch = std::make_unique<Scratch>();
    // Absolute: the doors start in the BBS directory.
    const std::string build = std::filesystem::absolute(gOpt.build).string();
    const Programs p{build, build};
    ServedOptions o;
    o.vireoNode = p.VireoNode();
    o.door = p.Door("pager1");
    o.root = scratch->Root();
    o.nodes = gOpt.callers;
    // The C flag: a page without the paging password.
    o.fields = {"--c-flag", "1"};
    o.kinds = {"telnet"};
    server = std::make_unique<Served>(o);
    Served& served = *server;
    Note("serve is process " + std::to_string(served.Pid()));
    const int fdsBefore = served.Descriptors();
    size_t number = 0;
    AtTheMenu(served, number);
    Rate(served, number);
    Paging(served, number);
    const size_t doors = static_cast<size_t>(2 * gOpt.callers + gOpt.rate * gOpt.rateSeconds);
    // A paged door's session is logged once the hub has told that door's
    // end too (a chat may follow an answered page), a moment after it.
    size_t sessions = 0;
    test_support::WaitUntil([&] { return (sessions = served.Sessions().size()) >= doors; }, std::chrono::seconds(10));
    // The last connections close once the server has read their hang-up
    // after their door's end.
    int fdsAfter = 0;
    test_support::WaitUntil([&] { return (fdsAfter = served.Descriptors()) <= fdsBefore; }, std::chrono::seconds(10));
    const int code = served.Stop(12);
    Row("the server after the " + std::to_string(doors) +
            " doors above: sessions logged, descriptors before and after, its end",
        std::to_string(sessions) + " sessions, " + std::to_string(fdsBefore) + " / " + std::to_string(fdsAfter) +
            " descriptors, exit " + std::to_string(code),
        "-", "one a door, no more descriptors, exit 0", sessions == doors && fdsAfter <= fdsBefore && code == 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server_bench: %s\n", e.what());
    if (server) {
      const std::string log = server->Log();
      std::fprintf(stderr, "server_bench: the end of serve's log:\n%s\n",
                   log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
    }
    return 1;
  }
  return 0;
}
