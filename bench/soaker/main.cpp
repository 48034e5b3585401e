// The soak: scripted callers and sysops against real doors, many at once,
// for as long as it is told; every session's record, capture file, screen
// and resources checked. See bench/README.md.
//
//   soak [MINUTES] [DOORS] [--seed N] [--session N] [--only NAME,...] [--keep] [--verbose]
//   soak --server [MINUTES] [CALLERS] [--seed N] [--verbose]   through the door server
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/soaker/report.h"
#include "bench/soaker/run.h"
#include "bench/soaker/scenarios.h"
#include "bench/soaker/server_soak.h"
#include "bench/whole/processes.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace soak;

// The defaults hold for whatever the command line leaves out. With --server, doors carries the
// number of callers, and a session of -1 means no single session was asked for.
struct Options {
  double minutes = 10;
  int doors = 48;
  uint64_t seed = 1;
  int session = -1;  // only this one
  std::vector<std::string> only;
  bool keep = false;     // leave the nodes behind
  bool verbose = false;  // a line for every session as it ends
  bool server = false;   // callers through vireo-node serve instead
};

// Exits with 2, which keeps a run that could not start apart from one with failures (1). As it
// never returns, callers need no path for a refused value.
[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "soak: " << why << "\n"
            << "usage: bench/soak [MINUTES] [DOORS] [--seed N] [--session N] [--only NAME,...] [--keep] [--verbose]\n"
            << "       bench/soak --server [MINUTES] [CALLERS] [--seed N] [--verbose]\n"
            << "scenarios:";
  for (const Scenario& s : Scenarios()) std::cerr << " " << s.name;
  std::cerr << "\n";
  std::exit(2);
}

// The whole text has to be a number: "12x" stops strtod at the x and is refused. Empty text needs
// its own test, because there strtod stops at the terminator just as it does after a good number.
double Number(const std::string& what, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || v < 0) Usage(what + " must be a number, not \"" + text + "\"");
  return v;
}

Options Parse(int argc, char** argv) {
  Options o;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i past the value it takes, so the loop does not read that argument again as an option
    // or a positional.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--seed") o.seed = static_cast<uint64_t>(Number("the seed", value()));
    else if (a == "--session") o.session = static_cast<int>(Number("the session", value()));
    else if (a == "--keep") o.keep = true;
    else if (a == "--server") o.server = true;
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--only") {
      std::stringstream names(value());
      for (std::string n; std::getline(names, n, ',');) o.only.push_back(n);
    } else if (a == "--help" || a == "-h") Usage("runs scripted sessions against real doors");
    else if (!a.empty() && a[0] == '-') Usage("no option " + a);
    else if (positional == 0 && ++positional) o.minutes = Number("MINUTES", a);
    else if (positional == 1 && ++positional) {
      // The ++positional in each condition is there for its side effect: it yields 1 or 2, both
      // true, and moves on to the next place. A third positional matches neither test and ends in
      // Usage.
      o.doors = static_cast<int>(Number("DOORS", a));
      if (o.doors < 1) Usage("DOORS must be at least 1");
    } else Usage("one MINUTES and one DOORS at most");
  }
  return o;
}

// A script that throws still goes through Finish, which gets the message as the failed step. The
// session then yields a Result like any other and the worker carries on.
Result RunSession(const Plan& plan) {
  Run run(plan);
  std::string failed;
  try {
    plan.scenario->script(run);
  } catch (const std::exception& e) {
    failed = e.what();
  }
  return run.Finish(failed);
}

}  // namespace

// Checks the options, hands numbered sessions to a pool of worker threads, then checks what the
// run left behind and reports. The exit status is 0 when all passed, 1 for failures and 2 when the
// run could not be made.
int main(int argc, char** argv) {
  const Options opt = Parse(argc, argv);
  if (opt.server) {
    if (opt.session >= 0 || !opt.only.empty() || opt.keep)
      Usage("--server takes MINUTES, CALLERS, --seed and --verbose");
    try {
      return RunServerSoak({opt.minutes, opt.doors, opt.seed, opt.verbose}) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
      std::cerr << "soak: " << e.what() << "\n";
      return 2;
    }
  }
  // Each plan points at its scenario inside this vector, and the results keep their plans. It must
  // therefore not change once the workers start, and must live until the report is printed.
  std::vector<Scenario> scenarios;
  for (const Scenario& s : Scenarios()) {
    bool wanted = opt.only.empty();
    for (const std::string& n : opt.only) wanted |= n == s.name;
    if (wanted) scenarios.push_back(s);
  }
  // A misspelt name is refused here rather than quietly leaving its scenario out of the run.
  for (const std::string& n : opt.only) {
    bool known = false;
    for (const Scenario& s : Scenarios()) known |= n == s.name;
    if (!known) Usage("no scenario " + n);
  }

  // Every node of the run lies in one directory of its own, which must be
  // empty again at the end.
  std::string root;
  try {
    root = test_support::MakeTempDir("vireo-soak");
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 2;
  }
  // The environment is set while this is the only thread the program has started, since setenv
  // must not run beside a getenv in another thread.
  setenv("TMPDIR", root.c_str(), 1);
  if (opt.keep) setenv("E2E_KEEP", "1", 1);

  RunFacts facts;
  facts.minutes = opt.minutes;
  facts.doors = opt.session >= 0 ? 1 : opt.doors;
  facts.seed = opt.seed;
  // A session picks its scenario by its number modulo the filtered list, so --only belongs to the
  // repeat command as much as the seed. With two names session 5 runs the second; with the full
  // list it could be another.
  facts.repeat = " --seed " + std::to_string(opt.seed);
  if (!opt.only.empty()) {
    facts.repeat += " --only ";
    for (size_t i = 0; i < opt.only.size(); ++i) facts.repeat += (i ? "," : "") + opt.only[i];
  }
  facts.soakDescriptorsAtStart = bench::OpenDescriptors(getpid());

  const auto begin = std::chrono::steady_clock::now();
  // Minutes may be a fraction: 0.5 gives a deadline 30 seconds after the start.
  const auto deadline = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(opt.minutes * 60));
  const int kinds = static_cast<int>(scenarios.size());
  std::atomic<int> next{0};
  std::mutex m;
  std::vector<Result> results;
  auto worker = [&] {
    for (;;) {
      int index;
      if (opt.session >= 0) {
        // Only the first draw of the counter, 0, runs the session; the worker's second round draws
        // 1 and returns.
        if (next.fetch_add(1) > 0) return;
        index = opt.session;
      } else {
        // The number is claimed before the clock is read, so no two workers share one. A session
        // under way at the deadline is played to its end.
        index = next.fetch_add(1);
        // Every scenario runs at least once, however short the run.
        if (index >= kinds && std::chrono::steady_clock::now() >= deadline) return;
      }
      // The session runs outside the lock, which covers only the verbose line and the results;
      // otherwise the doors would run one after another.
      Result r = RunSession(MakePlan(opt.seed, index, scenarios));
      std::lock_guard<std::mutex> g(m);
      if (opt.verbose)
        std::cerr << "soak: session " << index << " " << r.plan.scenario->name << " (" << r.plan.Where()
                  << "): " << (r.passed ? "passed" : "FAILED") << " in " << r.seconds << " s, " << r.bytesToCaller
                  << " bytes to the caller\n";
      results.push_back(std::move(r));
    }
  };
  // A line on stderr each minute of a long run.
  std::thread progress;
  std::condition_variable over;
  bool done = false;
  if (opt.minutes >= 2 && opt.session < 0) {
    progress = std::thread([&] {
      for (int minute = 1;; ++minute) {
        std::unique_lock<std::mutex> g(m);
        // Waiting for a fixed point after begin keeps the lines from drifting. The wait gives up m
        // while it sleeps and holds it again for the count below.
        if (over.wait_until(g, begin + std::chrono::minutes(minute), [&] { return done; })) return;
        int failed = 0;
        for (const Result& r : results) failed += r.passed ? 0 : 1;
        std::cerr << "soak: " << minute << " of " << opt.minutes << " minutes, " << results.size() << " sessions, "
                  << failed << " failed\n";
      }
    });
  }
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(facts.doors));
  for (int i = 0; i < facts.doors; ++i) workers.emplace_back(worker);
  for (std::thread& t : workers) t.join();
  {
    // Set under m, so the progress thread cannot test done, miss the notification and then sleep
    // out its minute.
    std::lock_guard<std::mutex> g(m);
    done = true;
  }
  over.notify_all();
  if (progress.joinable()) progress.join();
  facts.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Counted after every thread is joined, so a difference from the start is not a session still at
  // work.
  facts.soakDescriptorsAtEnd = bench::OpenDescriptors(getpid());

  // What the run as a whole must leave: no door still running, no node.
  int status;
  const pid_t stray = waitpid(-1, &status, WNOHANG);
  if (stray > 0) facts.runAnomalies.push_back("a child process outlived its session: " + std::to_string(stray));
  if (facts.soakDescriptorsAtEnd != facts.soakDescriptorsAtStart)
    facts.runAnomalies.push_back("the soak holds " + std::to_string(facts.soakDescriptorsAtEnd) +
                                 " descriptors at the end, " + std::to_string(facts.soakDescriptorsAtStart) +
                                 " at the start");
  if (!opt.keep) {
    std::error_code ec;
    const auto left =
        std::distance(std::filesystem::directory_iterator(root, ec), std::filesystem::directory_iterator());
    if (left > 0) facts.runAnomalies.push_back(std::to_string(left) + " node directories left in " + root);
    // rmdir removes only an empty directory, so any nodes reported above stay on disk to be looked
    // at.
    rmdir(root.c_str());
  }

  const int failures = Report(std::cout, facts, results);
  return failures == 0 ? 0 : 1;
}
