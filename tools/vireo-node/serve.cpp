// vireo-node serve: the hub of this machine's doors, and its fronts.
#include "tools/vireo-node/serve.h"

#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/fd.h"
#include "tools/vireo-node/bbs_dir.h"
#include "tools/vireo-node/command_line.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/consoles.h"
#include "tools/vireo-node/hub/local_hub.h"
#include "tools/vireo-node/hub/on_page.h"
#include "tools/vireo-node/serve_notify.h"
#include "tools/vireo-node/server/door_server.h"
#include "tools/vireo-node/service.h"

namespace vnode {
namespace {

// Runs the hub as one long-lived process, from its settings to its orderly end. CmdServe has
// LoadServeOptions merge the command line with the settings file and turn the result into a
// ServeOptions, and Serve then starts the hub, puts the fronts on it and waits for signals in a
// single loop. A SIGHUP goes the same way through the settings again: Reload builds a fresh
// ServeOptions, applies what can change live and names the rest. The order of starting counts:
// signals are blocked before the hub starts, the web console comes before the answer links, and
// the fronts are gone before the hub is.
constexpr const char* kDefaultWeb = "127.0.0.1:8080";

// HOST:PORT, [V6HOST]:PORT; the port 1 to 65535, or 0 for any free one.
bool SplitWeb(const std::string& where, std::string& host, int& port) {
  // The last colon parts host and port, so "[::1]:8080" gives "[::1]" and "8080". A colon at the
  // very start, as in ":8080", leaves no host and is refused.
  const size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = where.substr(0, colon);
  if (host.front() == '[') {
    // Fewer than three characters is "[" or "[]", with no address inside. An address without a
    // port fails here too: "[::1]" is parted at its last colon into "[:" and "1]", and "[:" does
    // not end in a bracket.
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;  // an IPv6 address goes in brackets
  }
  const std::string p = where.substr(colon + 1);
  // Five digits at most keep std::stoi in range; 99999 gets through here and is refused by the
  // comparison with 65535. By then host and port may have been written to, so a caller must not
  // use them after false.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(p);
  return port <= 65535;
}

// Like the other checks of the option table, returns nothing for a good value and the complaint
// for a bad one. The parts are thrown away here; OptionsOf splits the value again to keep them.
std::optional<std::string> CheckWeb(const std::string& value) {
  std::string host;
  int port = 0;
  if (SplitWeb(value, host, port)) return std::nullopt;
  return "must be HOST:PORT ([ADDRESS]:PORT for IPv6), the port 1 to 65535 (0: any free one)";
}

std::optional<std::string> CheckDirectoryName(const std::string& value) {
  if (value.empty()) return "must name a directory";
  return std::nullopt;
}

std::optional<std::string> CheckListenAddress(const std::string& value) {
  std::string host;
  int port = 0;
  if (SplitWeb(value, host, port)) return std::nullopt;
  return "must be HOST:PORT ([ADDRESS]:PORT for IPv6), the port 0 to 65535";
}

std::optional<std::string> CheckDoorName(const std::string& value) {
  if (value.empty()) return "must name a door";
  return std::nullopt;
}

// The limit is on digits, not on the value: six of them reach 999999, and "0000001" is refused for
// its seven.
std::optional<std::string> CheckCount(const std::string& value) {
  if (!value.empty() && value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos)
    return std::nullopt;
  return "must be a whole number from 0 to 999999";
}

std::optional<std::string> CheckFileName(const std::string& value) {
  if (value.empty()) return "must name a file";
  return std::nullopt;
}

// One table for both sources: kServeCommand offers it to the command line and LoadServeOptions
// hands it to ReadServeConfig for the file. A new option also needs reading in OptionsOf or
// ReadDoorServerOptions, and a place in NeedingARestart or LiveChanges if a reload is to mention
// it.
constexpr Option kServeOptions[] = {
    {"config", "FILE", CheckFileName,
     "the settings, in TOML, the command line over them [/etc/vireo/serve.conf when it exists]"},
    {"no-config", nullptr, nullptr, "read no configuration file, not even /etc/vireo/serve.conf"},
    {"web", "HOST:PORT", CheckWeb, "where the web console listens [127.0.0.1:8080]"},
    {"state-dir", "DIR", CheckDirectoryName, "where the hub keeps the pages list [$XDG_STATE_HOME/vireo]"},
    {"node-dir", "DIR", CheckDirectoryName, "follow the doors of DIR too (vireo-node run's nodes); may be repeated",
     Takes::kEach},
    {"public-url", "URL", CheckHttpUrlOption, "the web console's address in answer links (behind a proxy, say)"},
    {"notify", "URL", CheckHttpUrlOption, "push each page to this ntfy topic (https://ntfy.sh/TOPIC)"},
    {"notify-token-file", "F", CheckFileOption, "the ntfy access token, read from file F (mode 0600)"},
    {"webhook", "URL", CheckHttpUrlOption, "POST every event as JSON to URL"},
    {"mqtt", "URL", CheckMqttUrlOption, "the nodes on the broker mqtt[s]://HOST[:PORT], answers from it"},
    {"mqtt-user", "NAME", nullptr, "the broker's user name"},
    {"mqtt-password-file", "F", CheckFileOption, "the broker's password, read from file F (mode 0600)"},
    {"mqtt-ca", "F", CheckFileOption, "trust the broker's certificate from the CA in F [the system's]"},
    {"mqtt-host-name", "NAME", CheckMqttHostName, "this hub's HOST in the topics [the host name]"},
    {"tls-cert", "FILE", CheckFileName, "serve the web console over HTTPS: its certificate chain (PEM)"},
    {"tls-key", "FILE", CheckFileName, "the certificate's private key (PEM)"},
    {"behind-proxy", nullptr, nullptr, "plain HTTP for a TLS proxy on this machine, whose X-Forwarded- headers count"},
    {"on-page", "CMD ARG...", nullptr, "run CMD at each page, no shell (the rest of the line)", Takes::kRest},
    // The door server of BBSDIR (serve_doors.cpp).
    {"door", "DOOR", CheckDoorName, "the door callers get; more than one: RLogin's server user chooses", Takes::kEach},
    {"telnet", "HOST:PORT", CheckListenAddress, "take telnet callers there; may be repeated", Takes::kEach},
    {"rlogin", "HOST:PORT", CheckListenAddress, "take RLogin callers there; may be repeated", Takes::kEach},
    {"ssh", "HOST:PORT", CheckListenAddress, "take SSH callers there; may be repeated", Takes::kEach},
    {"nodes", "A-B", CheckNodeRange, "the nodes of BBSDIR callers get [every node BBSDIR holds]"},
    {"max-per-address", "N", CheckCount, "connections one address may have at once, 0: no limit [3]"},
    {"rate-per-address", "N", CheckCount,
     "new connections a minute one address may make after a burst of 10; more wait, 0: no limit [30]"},
    {"ask-name", nullptr, nullptr, "ask telnet callers their name (else they are Guest)"},
    {"ssh-users", "FILE", CheckFileName, "only these SSH users, by their keys (NAME KEYTYPE KEY a line)"},
};

// Always returns 1, so that a caller can print and leave in one statement. CmdServe also calls it
// for the printing alone, once for each problem.
int Fail(const std::string& what) {
  std::fprintf(stderr, "vireo-node serve: %s\n", what.c_str());
  return 1;
}

void Log(const std::string& line) { std::fprintf(stderr, "vireo-node serve: %s\n", line.c_str()); }

// A relative HOME counts as none, and the password entry of the effective user is asked instead.
// Empty when neither gives a directory, which DefaultStateDir passes on.
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

// Every missing directory on the way made 0700, as state belongs to its
// user alone.
std::optional<std::string> MakeStateDir(const std::string& dir) {
  // The search starts after the first character, so the root is not taken for a part of its own.
  // For "/a/b" the parts are "/a" and then, with no slash left, the whole "/a/b", after which the
  // loop ends.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    // A directory that is already there is the usual case, so EEXIST is no failure. It is also
    // what mkdir says when a plain file has the name, which is why the result is looked at once
    // more below.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot make the state directory " + part + ": " + std::strerror(errno);
    if (slash == std::string::npos) break;
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dir + " is not a directory";
  // Just the last directory must belong to the user; those above it, such as /home, may be
  // another's.
  if (st.st_uid != ::geteuid()) return "the state directory " + dir + " does not belong to this user";
  return std::nullopt;
}

// A directory as given, absolute: the hub's log names it so.
std::string Absolute(const std::string& dir) {
  // An empty name stays empty, so that "not given" is not turned into the current directory.
  // Nothing is resolved: "./x" becomes "/cwd/./x", and two spellings of one directory count as
  // different when a reload compares them.
  if (dir.empty() || dir[0] == '/') return dir;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return dir;
  return std::string(cwd) + "/" + dir;
}

// The settings of a command line already merged with its file's; what is
// wrong, and in key the option it is about.
std::optional<std::string> OptionsOf(const CommandLine& line, ServeOptions& o, std::string& key) {
  // The sockets passed to the process, and whether they may be, come from no setting. They are
  // carried over the reset of o, which would otherwise lose them.
  const auto inherited = o.doors.inherited;
  const bool mayBePassed = o.doors.listenersMayBePassed;
  o = ServeOptions();
  o.doors.inherited = inherited;
  o.doors.listenersMayBePassed = mayBePassed;
  // Set before each check that can fail, since LoadServeOptions uses it to find where the bad
  // value was given.
  key = "web";
  // The dereference holds because CheckWeb makes the same test as SplitWeb and so has a complaint
  // whenever this fails; the default itself passes.
  if (!SplitWeb(line.Value("web", kDefaultWeb), o.webHost, o.webPort)) return "--web " + *CheckWeb(line.Value("web"));
  key = "state-dir";
  o.stateDir = line.Has("state-dir") ? Absolute(line.Value("state-dir")) : DefaultStateDir();
  if (o.stateDir.empty()) return "no --state-dir given, and neither XDG_STATE_HOME nor HOME names a directory";
  // The assignments that follow cannot be refused, so no option is named until
  // ReadDoorServerOptions sets the key for its own complaints.
  key.clear();
  for (const std::string& dir : line.Values("node-dir")) o.nodeDirs.push_back(Absolute(dir));
  o.onPage = line.Values("on-page");
  o.publicUrl = line.Value("public-url");
  o.notify = NotifyOptionsFrom(line);
  if (line.Has("tls-cert")) o.tlsCert = Absolute(line.Value("tls-cert"));
  if (line.Has("tls-key")) o.tlsKey = Absolute(line.Value("tls-key"));
  o.behindProxy = line.Has("behind-proxy");
  if (!line.operands.empty()) o.doors.bbsDir = Absolute(line.operands[0]);
  return ReadDoorServerOptions(line, o.doors, &key);
}

int CmdServe(const CommandLine& line) {
  ServeOptions o;
  // Taken once, at the start. The list is copied into the reread function below, so a reload has
  // the same sockets without taking them again.
  std::vector<InheritedSocket> inherited;
  if (auto e = TakeInheritedSockets(inherited)) return Fail(*e);
  for (const InheritedSocket& i : inherited) o.doors.inherited.emplace_back(i.fd, i.name);
  std::string file;
  const std::vector<ConfigProblem> problems = LoadServeOptions(line, o, file);
  for (const ConfigProblem& p : problems) Fail(p.Text());
  // A sysop starting a hub of their own on a machine where the door server
  // is installed meets the service's settings without having asked for them.
  if (!problems.empty() && !file.empty() && !line.Has("config"))
    Fail(file + " is read when it exists; --config FILE reads another, --no-config none");
  if (!problems.empty()) return 1;
  if (!file.empty()) Log("settings from " + file + ", the command line over them");
  // Holds its own copies of the command line and the sockets. As the same command line is merged
  // over the file each time, an option given there keeps its value whatever the file says at a
  // reload.
  const ServeReread reread = [line, inherited = o.doors.inherited](ServeOptions& next, std::string& read) {
    next.doors.inherited = inherited;
    return LoadServeOptions(line, next, read);
  };
  return Serve(o, reread);
}

// What changed of the options that take a restart, by name.
std::vector<std::string> NeedingARestart(const ServeOptions& a, const ServeOptions& b) {
  // Reload does not copy these options into the running settings, so a difference found here is
  // named again at each later reload until the restart.
  std::vector<std::string> names;
  auto differ = [&](const char* name, bool changed) {
    if (changed) names.emplace_back(name);
  };
  differ("bbs-dir", a.doors.bbsDir != b.doors.bbsDir);
  differ("web", a.webHost != b.webHost || a.webPort != b.webPort);
  differ("state-dir", a.stateDir != b.stateDir);
  differ("node-dir", a.nodeDirs != b.nodeDirs);
  differ("on-page", a.onPage != b.onPage);
  differ("public-url", a.publicUrl != b.publicUrl);
  differ("notify", a.notify.notifyUrl != b.notify.notifyUrl);
  // The name of the file is compared, not what is in it: a new token written to the same file is
  // not reported here. The same goes for the other options that name a file.
  differ("notify-token-file", a.notify.notifyTokenFile != b.notify.notifyTokenFile);
  differ("webhook", a.notify.webhookUrl != b.notify.webhookUrl);
  differ("mqtt", a.notify.mqttUrl != b.notify.mqttUrl);
  differ("mqtt-user", a.notify.mqttUser != b.notify.mqttUser);
  differ("mqtt-password-file", a.notify.mqttPasswordFile != b.notify.mqttPasswordFile);
  differ("mqtt-ca", a.notify.mqttCaFile != b.notify.mqttCaFile);
  differ("mqtt-host-name", a.notify.mqttHostName != b.notify.mqttHostName);
  differ("tls-cert", a.tlsCert != b.tlsCert);
  differ("tls-key", a.tlsKey != b.tlsKey);
  differ("behind-proxy", a.behindProxy != b.behindProxy);
  differ("ssh-users", a.doors.sshUsers != b.doors.sshUsers);
  return names;
}

// What changed of the door server's live options, for the log.
std::vector<std::string> LiveChanges(const DoorServerOptions& a, const DoorServerOptions& b) {
  // Each entry gives the new value alone: max-per-address going from 3 to 5 is said as
  // "max-per-address 5". An empty node range stands for every node, and is put in words.
  std::vector<std::string> said;
  auto joined = [](const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
  };
  if (a.doors != b.doors) said.push_back("doors " + joined(b.doors));
  if (a.nodes != b.nodes) said.push_back("nodes " + (b.nodes.empty() ? std::string("every node of the BBS") : b.nodes));
  if (a.maxPerAddress != b.maxPerAddress) said.push_back("max-per-address " + std::to_string(b.maxPerAddress));
  if (a.ratePerAddress != b.ratePerAddress) said.push_back("rate-per-address " + std::to_string(b.ratePerAddress));
  if (a.askName != b.askName) said.push_back(b.askName ? "ask-name on" : "ask-name off");
  return said;
}

// SIGHUP: the file read again and what can change while callers are
// connected changed; a file with a problem changes nothing.
void Reload(const ServeReread& reread, ServeOptions& current, hub::Front* doorServer) {
  // The new settings are built apart from the running ones, so a refusal at any step can simply
  // return.
  ServeOptions next;
  std::string file;
  const std::vector<ConfigProblem> problems = reread(next, file);
  const std::string what = file.empty() ? std::string("the command line") : file;
  if (!problems.empty()) {
    for (const ConfigProblem& p : problems) Log("reload: " + p.Text());
    Log("reload refused: " + what + " has " + std::to_string(problems.size()) +
        (problems.size() == 1 ? " problem" : " problems") + "; the settings stay as they were");
    return;
  }
  std::vector<std::string> changes;
  // With another BBSDIR the new door options belong to a directory this server does not serve.
  // None of them is applied then, and "bbs-dir" is named below among what waits for a restart.
  if (doorServer && next.doors.bbsDir == current.doors.bbsDir) {
    // Has to succeed before current is touched: current must go on describing what the door server
    // really does, or the next reload would compare with settings that never took effect.
    if (auto e = ReconfigureDoorServer(*doorServer, next.doors, changes)) {
      Log("reload refused: " + *e + "; the settings stay as they were");
      return;
    }
    // Compared before current.doors is overwritten; afterwards there would be no difference to
    // find.
    const std::vector<std::string> live = LiveChanges(current.doors, next.doors);
    changes.insert(changes.end(), live.begin(), live.end());
    const std::string bbsDir = current.doors.bbsDir;
    // A new ssh-users file takes a restart. The old name is put back after the copy, or
    // NeedingARestart would see two equal names and the log would not mention the change.
    const std::string sshUsers = current.doors.sshUsers;
    current.doors = next.doors;
    current.doors.bbsDir = bbsDir;
    current.doors.sshUsers = sshUsers;
  }
  std::string said;
  for (const std::string& c : changes) said += (said.empty() ? "" : "; ") + c;
  Log("reloaded " + what + ": " + (said.empty() ? std::string("nothing changed for callers") : said));
  const std::vector<std::string> kept = NeedingARestart(current, next);
  std::string names;
  for (const std::string& n : kept) names += (names.empty() ? "" : ", ") + n;
  if (!kept.empty()) Log("kept as they were until a restart: " + names);
}

}  // namespace

// The same rules as for --web, brackets for IPv6 and port 0 included; on false the contents of
// host and port mean nothing.
bool SplitHostPort(const std::string& where, std::string& host, int& port) { return SplitWeb(where, host, port); }

// An empty result means that o is ready for use. Problems within the file are returned together,
// before anything is merged; of the merged settings the first problem ends the work. The path of
// the file read comes back in file, empty when there is none.
std::vector<ConfigProblem> LoadServeOptions(const CommandLine& commandLine, ServeOptions& o, std::string& file,
                                            const std::string& defaultFile) {
  // Refused before file is set, so a caller that passed an empty string still finds it empty and
  // names no file.
  if (commandLine.Has("config") && commandLine.Has("no-config"))
    return {ConfigProblem{"", 0, "--config and --no-config: one or the other"}};
  file = ServeConfigPath(commandLine, defaultFile);
  ServeConfig config;
  if (!file.empty()) {
    std::vector<ConfigProblem> problems = ReadServeConfig(file, kServeOptions, config);
    if (!problems.empty()) return problems;
  }
  const CommandLine line = MergedOptions(config, commandLine);
  std::string key;
  const std::optional<std::string> wrong = OptionsOf(line, o, key);
  if (!wrong) return {};
  // Said at the file's line when the file gave what is wrong.
  const bool onCommandLine =
      key == "bbs-dir" ? !commandLine.operands.empty() : !key.empty() && commandLine.options.count(key) != 0;
  // The command line overrides the file, so a value given there is never blamed on the file.
  // BBSDIR is an operand, not an option, and is therefore looked for among the operands. Without a
  // positive line from the file the problem is reported with no file name.
  const int at = onCommandLine ? 0 : config.LineOf(key);
  return {ConfigProblem{at > 0 ? file : "", at, *wrong}};
}

// The XDG variable counts only when absolute. With HOME as /home/sysop the fallback is
// /home/sysop/.local/state/vireo. An empty result makes OptionsOf ask for --state-dir.
std::string DefaultStateDir() {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/vireo";
  const std::string home = HomeDir();
  return home.empty() ? "" : home + "/.local/state/vireo";
}

// Returns 0 after a signal to end, and 1 when something cannot be started or the signals cannot be
// read. Works on its own copy of the options, which Reload alters. The order of the locals matters
// on an early return: fronts is declared after hub and context, and so is destroyed before them.
int Serve(const ServeOptions& options, const ServeReread& reread) {
  ServeOptions o = options;
  // The signals that end serve, and the end of a command it started, are
  // read from a descriptor: blocked before any thread is made, so that
  // every thread inherits the mask and only the descriptor sees them.
  sigset_t signals, before;
  sigemptyset(&signals);
  for (int sig : {SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigaddset(&signals, sig);
  // The mask found here is put back on every way out by the guard below. The guard is declared
  // before the descriptor, so the descriptor is closed first.
  pthread_sigmask(SIG_BLOCK, &signals, &before);
  struct Unblock {
    sigset_t mask;
    ~Unblock() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } unblock{before};
  pc::posix::Fd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));
  // A log read through a pipe that goes away must not end the hub.
  ::signal(SIGPIPE, SIG_IGN);
  if (!signalFd.valid()) return Fail(std::string("cannot wait for signals: ") + std::strerror(errno));

  // Comes before the hub, whose pages list lies in this directory.
  if (auto e = MakeStateDir(o.stateDir)) return Fail(*e);
  // The doors started from drop files publish in the private directory
  // attach and watch look in, made now if no door has made it yet.
  hub::HubSettings settings;
  const std::string consoles = DropFileConsoleDir();
  if (auto e = PrepareConsoleDir(consoles)) return Fail(*e);
  // The first directory is followed even with no --node-dir and no BBSDIR, so the hub has at least
  // one place to look.
  settings.directories.push_back(consoles);
  settings.directories.insert(settings.directories.end(), o.nodeDirs.begin(), o.nodeDirs.end());
  if (!o.doors.bbsDir.empty()) settings.directories.push_back(o.doors.bbsDir);
  settings.pagesFile = o.stateDir + "/pages.jsonl";
  settings.log = Log;
  std::string error;
  std::unique_ptr<hub::Hub> hub = hub::StartHub(settings, error);
  if (!hub) return Fail(error);

  hub::ServeContext context;
  context.hub = hub.get();
  context.webHost = o.webHost;
  context.webPort = o.webPort;
  context.stateDir = o.stateDir;
  context.onPage = o.onPage;
  context.tlsCert = o.tlsCert;
  context.tlsKey = o.tlsKey;
  context.behindProxy = o.behindProxy;
  context.log = Log;
  // The web console first: the port it listens on is in every answer link.
  std::vector<std::unique_ptr<hub::Front>> fronts;
  // A null pointer alone is not a failure: with error empty it means there is no such front to
  // keep. The same test serves the notifiers and the door server below.
  std::unique_ptr<hub::Front> web = StartWebConsole(context, error);
  if (!error.empty()) return Fail(error);
  if (web) fronts.push_back(std::move(web));
  // The address is taken from context after the console's start, not from o, where a port given as
  // 0 is still 0.
  std::optional<hub::AnswerLinks> links =
      ServeAnswerLinks(o.publicUrl, context.webHost, context.webPort, !o.tlsCert.empty(), error);
  if (!links) return Fail(error);
  // The function keeps its own copy of the links. It is set before the remaining fronts are
  // started, as they are handed this context.
  context.answerUrl = [links = *links](const std::string& id) { return links.ForId(id); };
  if (!o.onPage.empty()) fronts.push_back(std::make_unique<hub::OnPage>(context));
  std::unique_ptr<hub::Front> notifiers = StartNotifyFront(context, o.notify, error);
  if (!error.empty()) return Fail(error);
  if (notifiers) fronts.push_back(std::move(notifiers));
  std::unique_ptr<hub::Front> doors = StartDoorServer(context, o.doors, error);
  if (!error.empty()) return Fail(error);
  // Kept for Reload, as the ownership moves into fronts on the next step. Null without a door
  // server, and valid for as long as fronts holds it, which is the whole of the signal loop.
  hub::Front* doorServer = doors.get();
  if (doors) fronts.push_back(std::move(doors));

  std::string followed;
  for (const std::string& dir : settings.directories) followed += (followed.empty() ? "" : ", ") + dir;
  Log("following the doors of " + followed + "; the pages list is " + settings.pagesFile);
  // Said after the last front has started; each failure above returns without it.
  NotifyReady("following the doors of " + followed);

  for (;;) {
    struct signalfd_siginfo si {};
    const ssize_t n = ::read(signalFd.get(), &si, sizeof si);
    if (n < 0 && errno == EINTR) continue;
    // One whole record is expected at each read, so a shorter one ends serve just as an error
    // does.
    if (n != static_cast<ssize_t>(sizeof si)) return Fail(std::string("cannot read signals: ") + std::strerror(errno));
    // Pending signals of one kind are merged, so a single SIGCHLD may stand for several ended
    // commands. It does not tell the fronts apart either, so each of them is asked to look.
    if (si.ssi_signo == SIGCHLD) {
      for (auto& f : fronts) f->Reap();
      continue;
    }
    if (si.ssi_signo == SIGHUP) {
      // Without a reread function a SIGHUP is passed over; it must not fall through to the ending
      // below.
      if (!reread) continue;
      NotifyReloading();
      Reload(reread, o, doorServer);
      // Said after a refused reload too, since serve goes on with the old settings. The
      // directories are the same as before, as no reload changes what the hub follows.
      NotifyReady("following the doors of " + followed);
      continue;
    }
    // SIGTERM and SIGINT are what is left of the four signals.
    Log(std::string("ending (") + strsignal(static_cast<int>(si.ssi_signo)) + ")");
    NotifyStopping();
    break;
  }
  while (!fronts.empty()) fronts.pop_back();
  // The fronts were given a bare pointer to the hub, so the hub goes after the last of them. They
  // are taken off from the back, the door server before the web console, as clearing a vector
  // promises no order.
  hub.reset();
  return 0;
}

// BBSDIR is the one operand and may be left out; o.doors.bbsDir then stays empty and no BBS
// directory is added to those the hub follows.
const Command kServeCommand = {
    .name = "serve",
    .synopsis =
        "[--config FILE | --no-config]\n"
        "[BBSDIR --door DOOR... [--telnet|--rlogin|--ssh HOST:PORT]... [--nodes A-B]\n"
        "[--max-per-address N] [--rate-per-address N] [--ask-name] [--ssh-users FILE]]\n"
        "[--web HOST:PORT] [--tls-cert FILE --tls-key FILE | --behind-proxy] [--state-dir DIR]\n"
        "[--node-dir DIR]... [--public-url URL]\n"
        "[--notify URL [--notify-token-file F]] [--webhook URL]\n"
        "[--mqtt URL [--mqtt-user NAME] [--mqtt-password-file F] [--mqtt-ca F] [--mqtt-host-name NAME]]\n"
        "[--on-page CMD ARG...]",
    .options = kServeOptions,
    .maxOperands = 1,
    .run = CmdServe,
};

}  // namespace vnode
