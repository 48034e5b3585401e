// Where the door server joins serve: BBSDIR, its nodes and its template
// door record, the door record each caller gets, and how their door is
// started; the server itself is tools/vireo-node/server/.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "tools/vireo-node/bbs_dir.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/fields.h"
#include "tools/vireo-node/launch.h"
#include "tools/vireo-node/node.h"
#include "tools/vireo-node/pageini_check.h"
#include "tools/vireo-node/serve.h"
#include "tools/vireo-node/serve_chat.h"
#include "tools/vireo-node/server/door_server.h"
#include "tools/vireo-node/service.h"

extern char** environ;

namespace vnode {
namespace {

// One node of BBSDIR as the server hands it out.
struct ServedNode {
  Node node;                    // its configuration record
  std::string doorInfoPath;     // VRDOOR.<node>
  std::vector<uint8_t> record;  // the template every caller's record starts from
  int com = 1;                  // the COM port its door's line is on
};

// The settings the server gives a door: each of these is the door's own,
// whatever serve's environment says.
bool SetByUs(const std::string& entry, int com) {
  const std::string name = entry.substr(0, entry.find('='));
  return name == "VIREO_COM" + std::to_string(com) || name == "VIREO_CONSOLE" || name == "VIREO_DRIVE_C" ||
         name == "SYSTEM" || name == "VIREO_BBS";
}

// The server's thread asks for records while serve's own thread loads the
// nodes a new configuration gives: the nodes are under a lock.
class BbsKeeper final : public server::NodeKeeper {
 public:
  // Loads the nodes' records and templates, again for a node loaded
  // before; when one cannot be loaded, none is taken.
  std::optional<std::string> Open(const std::string& dir, const std::vector<int>& numbers) {
    std::map<int, ServedNode> loaded;
    for (int n : numbers) {
      ServedNode& s = loaded[n];
      std::string err;
      if (auto e = LoadNode(dir, n, s.node))
        return *e + " (make the nodes with vireo-node init " + dir + " --nodes A-B)";
      auto record = DoorInfoPath(s.node, &err);
      auto templ = TemplatePath(s.node, &err);
      if (!record || !templ) return err;
      s.doorInfoPath = *record;
      if (!ReadFile(*templ, s.record, &err)) return err + " (vireo-node init " + dir + " --nodes A-B makes it)";
      if (s.record.size() < static_cast<size_t>(kDoorInfoSize))
        return *templ + " is " + std::to_string(s.record.size()) + " bytes, shorter than a door information record";
      s.com = s.node.config[FindField("port")->offset];
    }
    std::lock_guard<std::mutex> g(m_);
    dir_ = dir;
    for (auto& [n, s] : loaded) nodes_[n] = std::move(s);
    return std::nullopt;
  }

  std::optional<std::string> Prepare(int node, const server::Caller& caller, const std::string& line,
                                     server::DoorStart& start) override {
    std::lock_guard<std::mutex> g(m_);
    ServedNode& s = nodes_.at(node);
    std::vector<uint8_t> record = s.record;
    // The caller's record: who, from where, at what speed. A speed the
    // client did not tell is the template's.
    std::map<std::string, std::string> given = {
        {"name", caller.name},
        {"second-line", std::string(server::LineName(caller.kind)) + " from " + caller.address},
        {"local", "0"},
        {"graphics", "ANS"},
    };
    if (caller.speed > 0) given["baud"] = std::to_string(std::clamp(caller.speed, 110L, 115200L));
    for (const auto& [name, value] : given)
      if (auto wrong = SetField(*FindField(name), record, value)) return "--" + name + " " + *wrong;
    std::string err;
    // Not synced: the record is made afresh for every caller and read by
    // their door at once, and the server's loop, which every other caller
    // waits on, would wait for the disk (tens of milliseconds on a disk
    // busy with other writers). The door's own write-back is synced.
    if (!WriteFileAtomic(s.doorInfoPath, record, &err, false)) return err;

    start.argv = {FindDoor(caller.door), std::to_string(node)};
    start.cwd = dir_;
    start.env.clear();
    for (char** e = environ; *e; ++e)
      if (!SetByUs(*e, s.com)) start.env.push_back(*e);
    start.env.push_back("VIREO_COM" + std::to_string(s.com) + "=" + line);
    start.env.push_back("SYSTEM=C:\\");
    start.env.push_back("VIREO_DRIVE_C=" + dir_);
    // No terminal of its own: its console is the published one.
    start.env.push_back("VIREO_CONSOLE=socket:" + ConsoleSocketPath(dir_, node));
    start.env.push_back("VIREO_BBS=vireo-node");
    return std::nullopt;
  }

  bool Paged(int node) override {
    std::lock_guard<std::mutex> g(m_);
    std::vector<uint8_t> record;
    std::string err;
    const Field* paged = FindField("paged");
    if (!ReadFile(nodes_.at(node).doorInfoPath, record, &err) || record.size() <= static_cast<size_t>(paged->offset))
      return false;
    return record[paged->offset] != 0;
  }

  std::optional<std::string> PrepareChat(int node, const server::Caller& caller, const std::string& line,
                                         server::DoorStart& start) override {
    return PrepareServedChat(dir_, node, caller, line, start);
  }

 private:
  std::mutex m_;
  std::string dir_;
  std::map<int, ServedNode> nodes_;  // every node ever given; those no longer given stay for their last caller
};

// The server and the records it works on, stopped together.
class DoorServerFront final : public hub::Front {
 public:
  std::unique_ptr<BbsKeeper> keeper;
  std::unique_ptr<server::DoorServer> server;
  ~DoorServerFront() override { server.reset(); }
};

// The nodes callers get: --nodes, else every node BBSDIR holds now.
std::optional<std::string> NodesToGive(const DoorServerOptions& o, std::vector<int>& nodes) {
  nodes.clear();
  if (o.nodes.empty()) {
    nodes = NodesIn(o.bbsDir);
    if (nodes.empty())
      return "no nodes in " + o.bbsDir + " (make them with vireo-node init " + o.bbsDir + " --nodes 1-8)";
    return std::nullopt;
  }
  const NodeRange r = NodeRangeOf(o.nodes);
  for (int n = r.first; n <= r.last; ++n) nodes.push_back(n);
  return std::nullopt;
}

std::vector<server::ListenAddress> ListenAddresses(const DoorServerOptions& o) {
  std::vector<server::ListenAddress> out;
  const std::pair<server::LineKind, const std::vector<std::string>*> kinds[] = {
      {server::LineKind::kTelnet, &o.telnet}, {server::LineKind::kRlogin, &o.rlogin}, {server::LineKind::kSsh, &o.ssh}};
  for (const auto& [kind, list] : kinds) {
    for (const std::string& where : *list) {
      server::ListenAddress a;
      a.kind = kind;
      SplitHostPort(where, a.host, a.port);
      out.push_back(a);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ReadDoorServerOptions(const CommandLine& line, DoorServerOptions& o, std::string* about) {
  std::string ignored;
  std::string& key = about ? *about : ignored;
  key.clear();
  o.doors = line.Values("door");
  // A door named by a path is found from where serve was started, though
  // the doors run in BBSDIR.
  for (std::string& door : o.doors) {
    if (door.find('/') == std::string::npos || door.front() == '/') continue;
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(door, ec);
    if (ec) return "cannot find the door " + door + " from here: " + ec.message();
    door = whole.lexically_normal().string();
  }
  o.telnet = line.Values("telnet");
  o.rlogin = line.Values("rlogin");
  o.ssh = line.Values("ssh");
  o.nodes = line.Value("nodes");
  if (line.Has("max-per-address")) o.maxPerAddress = std::stoi(line.Value("max-per-address"));
  if (line.Has("rate-per-address")) o.ratePerAddress = std::stoi(line.Value("rate-per-address"));
  o.askName = line.Has("ask-name");
  o.sshUsers = line.Value("ssh-users");
  const bool listens =
      !o.telnet.empty() || !o.rlogin.empty() || !o.ssh.empty() || !o.inherited.empty() || o.listenersMayBePassed;
  if (o.bbsDir.empty()) {
    if (!o.inherited.empty()) return "the service manager passed sockets for callers, but no BBS directory is given";
    for (const char* given : {"door", "telnet", "rlogin", "ssh", "nodes"})
      if (key.empty() && line.Has(given)) key = given;
    if (!key.empty())
      return "--door, --telnet, --rlogin, --ssh and --nodes are for the callers of a BBS directory (serve BBSDIR ...)";
    return std::nullopt;
  }
  key = "bbs-dir";
  if (o.doors.empty()) return "BBSDIR needs the door its callers get (--door pager1)";
  if (!listens) return "BBSDIR needs somewhere to take callers (--telnet, --rlogin or --ssh HOST:PORT)";
  bool ssh = !o.ssh.empty() || o.listenersMayBePassed;
  for (const auto& [fd, kind] : o.inherited) ssh = ssh || kind == "ssh";
  key = "ssh-users";
  if (!o.sshUsers.empty() && !ssh) return "--ssh-users is for the callers of --ssh";
  key.clear();
  return std::nullopt;
}

std::unique_ptr<hub::Front> StartDoorServer(const hub::ServeContext& context, const DoorServerOptions& o,
                                            std::string& error) {
  error.clear();
  if (o.bbsDir.empty()) return nullptr;
  server::DoorServerSettings s;
  if (auto e = NodesToGive(o, s.nodes)) {
    error = *e;
    return nullptr;
  }
  auto front = std::make_unique<DoorServerFront>();
  front->keeper = std::make_unique<BbsKeeper>();
  if (auto e = front->keeper->Open(o.bbsDir, s.nodes)) {
    error = *e;
    return nullptr;
  }
  for (const std::string& door : o.doors) WarnAboutPageIni("serve", o.bbsDir, FindDoor(door));
  s.doors = o.doors;
  s.listen = ListenAddresses(o);
  for (const auto& [fd, name] : o.inherited) {
    server::AdoptedListener a;
    a.fd = fd;
    a.kind = name == "ssh"      ? server::LineKind::kSsh
             : name == "rlogin" ? server::LineKind::kRlogin
                                : server::LineKind::kTelnet;
    s.adopted.push_back(a);
  }
  s.aliveEvery = WatchdogInterval();
  s.alive = NotifyAlive;
  s.maxPerAddress = o.maxPerAddress;
  s.ratePerAddress = o.ratePerAddress;
  s.askName = o.askName;
  s.sessionsFile = o.bbsDir + "/sessions.jsonl";
  s.ssh.hostKey = context.stateDir + "/ssh_host_ed25519_key";
  s.ssh.usersFile = o.sshUsers;
  s.keeper = front->keeper.get();
  s.hub = context.hub;
  s.log = context.log;
  front->server = server::DoorServer::Start(std::move(s), error);
  if (!front->server) return nullptr;
  std::string listening;
  for (const std::string& l : front->server->Listening()) listening += (listening.empty() ? "" : ", ") + l;
  context.log("taking callers for " + o.bbsDir + ": " + listening);
  return front;
}

std::optional<std::string> ReconfigureDoorServer(hub::Front& front, const DoorServerOptions& o,
                                                 std::vector<std::string>& changes) {
  auto* f = dynamic_cast<DoorServerFront*>(&front);
  if (!f || !f->server) return std::string("no door server runs");
  server::LiveSettings live;
  if (auto e = NodesToGive(o, live.nodes)) return e;
  if (auto e = f->keeper->Open(o.bbsDir, live.nodes)) return e;
  live.listen = ListenAddresses(o);
  live.doors = o.doors;
  live.maxPerAddress = o.maxPerAddress;
  live.ratePerAddress = o.ratePerAddress;
  live.askName = o.askName;
  return f->server->Reconfigure(live, changes);
}

std::vector<std::string> DoorServerListening(const hub::Front& front) {
  const auto* f = dynamic_cast<const DoorServerFront*>(&front);
  return f && f->server ? f->server->Listening() : std::vector<std::string>();
}

}  // namespace vnode
