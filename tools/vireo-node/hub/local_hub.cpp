/*
 * Connects to the console sockets in the watched directories and turns what their doors send into
 * a table of nodes, a pages list and calls to listeners. One thread polls and alone touches the
 * links; other threads read the tables under m_, or post a task and wake it. A door's data passes
 * from its link into nodes_ and screens_, then the pages list and the log, and last to the
 * listeners, so one that asks the hub back finds it up to date. Neither m_ nor tasksMutex_ is held
 * while a listener, sink or task runs, so these may call the hub again.
 */
#include "tools/vireo-node/hub/local_hub.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/posix/wake_event.h"
#include "platform/screen/scan_codes.h"
#include "platform/uart/charset.h"
#include "tools/vireo-node/hub/console_socket.h"
#include "tools/vireo-node/hub/directory_watch.h"
#include "tools/vireo-node/hub/door_link.h"
#include "tools/vireo-node/hub/pages_log.h"

namespace vnode::hub {
namespace {

using Clock = std::chrono::steady_clock;

// Ends a chat line: SendChatLine appends this character and scan code after the text's own keys.
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEnterScan = 28;

// A socket that appears is bound a moment before its door listens on it;
// one that nobody answers on is left by a door that was killed. Tried
// again after these waits, then let be until it appears anew.
constexpr std::chrono::milliseconds kRetries[] = {std::chrono::milliseconds(20),  std::chrono::milliseconds(50),
                                                  std::chrono::milliseconds(100), std::chrono::milliseconds(250),
                                                  std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

// A page whose countdown must have run out this long ago cannot be going
// on: its door ended while no hub followed it.
constexpr int64_t kStalePageMs = 60000;

// The buffer starts zeroed and gethostname gets one byte less than its size, because POSIX does
// not promise a terminator on a name it cut short.
std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

void LogOnStderr(const std::string& line) { std::fprintf(stderr, "vireo-node serve: %s\n", line.c_str()); }

std::string NodeName(const Node& n) { return "node " + n.id; }

// Lock order: a listener runs with listenersMutex_ held and may call the hub, which then takes m_
// or tasksMutex_. So listenersMutex_ must not be taken while either of those is held, or two
// threads can wait for each other.
class Core final : public Hub {
 public:
  explicit Core(HubSettings settings) : settings_(std::move(settings)) {
    if (settings_.host.empty()) settings_.host = HostName();
    if (!settings_.log) settings_.log = LogOnStderr;
  }

  // stop_ is set before the wake-up, so the poll it ends is followed by a check that sees it. The
  // join comes before any member is destroyed, as the thread uses nearly all of them. After a
  // failed Open there is no thread to join.
  ~Core() override {
    stop_ = true;
    wake_.Wake();
    if (thread_.joinable()) thread_.join();
  }

  // Returns an empty string on success, else what went wrong. Stale pages are ended before the
  // thread starts, so no door's event can touch the pages list meanwhile.
  std::string Open() {
    if (!wake_.valid()) return std::string("cannot make a wake-up event: ") + std::strerror(wake_.error());
    if (!watch_.error().empty()) return watch_.error();
    for (const std::string& dir : settings_.directories)
      if (std::string e = watch_.Add(dir); !e.empty()) return e;
    if (!settings_.pagesFile.empty()) {
      std::vector<std::string> notes;
      if (auto e = log_.Open(settings_.pagesFile, notes)) return *e;
      for (const std::string& note : notes) settings_.log(note);
      EndStalePages();
    }
    thread_ = std::thread([this] { Run(); });
    return "";
  }

  // ---- Hub ------------------------------------------------------------------

  std::vector<Node> Nodes() const override {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Node> out;
    for (const auto& [id, node] : nodes_) out.push_back(node);
    return out;
  }

  std::optional<Node> NodeById(const std::string& id) const override {
    std::lock_guard<std::mutex> g(m_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return std::nullopt;
    return it->second;
  }

  // Adding a listener twice has no effect, so it hears each event once.
  void AddListener(Listener* listener) override {
    std::lock_guard<std::recursive_mutex> g(listenersMutex_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
  }

  // Waits for a call in progress on the hub's thread: once it returns, the
  // listener is never called again.
  void RemoveListener(Listener* listener) override {
    // Dispatch holds this mutex through its calls, which is what makes the wait. The caller must
    // therefore hold no lock that its own OnEvent or OnScreen takes. The mutex is recursive so
    // that a listener can remove itself from inside such a call.
    std::lock_guard<std::recursive_mutex> g(listenersMutex_);
    std::erase(listeners_, listener);
  }

  // Counts the fronts that watch a node and tells the door only when the first comes or the last
  // goes. With two fronts the count goes 1, 2, 1, 0: frames go on at the first step and off at the
  // last. An "off" without an "on" leaves it at 0 and changes nothing. Remote and unknown nodes
  // are ignored.
  void WatchScreen(const std::string& nodeId, bool on) override {
    bool change = false;
    {
      std::lock_guard<std::mutex> g(m_);
      auto it = nodes_.find(nodeId);
      if (it == nodes_.end() || it->second.remote) return;
      int& count = watchers_[nodeId];
      if (on) change = count++ == 0;
      else if (count > 0) change = --count == 0;
      if (count == 0) {
        watchers_.erase(nodeId);
        // The last screen goes with its last watcher, so that a later one does not get an old
        // picture from ScreenOf.
        screens_.erase(nodeId);
      }
    }
    if (change)
      Post([this, nodeId, on] {
        if (DoorLink* link = LinkOf(nodeId)) link->WatchScreen(on);
      });
  }

  std::optional<Screen> ScreenOf(const std::string& nodeId) const override {
    std::lock_guard<std::mutex> g(m_);
    auto it = screens_.find(nodeId);
    if (it == screens_.end()) return std::nullopt;
    return it->second;
  }

  bool SendKey(const std::string& nodeId, uint8_t ch, uint8_t scan, Source source) override {
    return SendKeys(nodeId, {{ch, scan}}, source, false);
  }

  // A remote node that is paging goes to the answer sink, if one is set. Everything else falls
  // through to SendKeys, which refuses a node that is not paging and otherwise sends the answer
  // key to the local door or through the key sink.
  bool Answer(const std::string& nodeId, Source source) override {
    RemoteAnswerSink sink;
    {
      std::lock_guard<std::mutex> g(m_);
      auto it = nodes_.find(nodeId);
      if (it != nodes_.end() && it->second.remote && it->second.state == Node::State::kPaging) sink = remoteAnswer_;
    }
    // Called on a copy and without m_, so the sink may itself call the hub.
    if (sink) return sink(nodeId, source);
    return SendKeys(nodeId, {{kAnswerChar, kAnswerScan}}, source, true);
  }

  bool SendChatLine(const std::string& nodeId, const std::string& text, Source source) override {
    std::string cp437;
    pc::uart::Utf8Decoder decoder;
    decoder.Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), cp437);
    decoder.Flush(cp437);
    // Measured after decoding, when a character is one byte: an "é" counts once, though it is two
    // bytes in UTF-8. Controls still count here, as they are left out only below.
    if (cp437.size() > kMaxChatLine) return false;
    std::vector<std::pair<uint8_t, uint8_t>> keys;
    for (char c : cp437) {
      const auto b = static_cast<uint8_t>(c);
      // A line of text is text: no control reaches the door from it.
      if (b < 0x20 || b == 0x7F) continue;
      // Characters from 0x80 up go with scan code 0: "é" is sent as 0x82 with scan 0. An empty
      // text sends Enter alone.
      keys.emplace_back(b, b < 0x80 ? pc::screen::PrintableScan(b) : 0);
    }
    keys.emplace_back(kEnter, kEnterScan);
    return SendKeys(nodeId, keys, source, false);
  }

  std::vector<PageRecord> Pages() const override { return log_.Pages(); }

  void MarkPagesSeen() override {
    if (auto e = log_.MarkSeen()) settings_.log(*e);
  }

  void UpsertRemote(const Node& node) override {
    Node n = node;
    n.remote = true;
    // The lookup and the change wait for the hub's thread, so they keep their order with other
    // remote updates and with the events of local doors. The node is captured by value because the
    // caller's may be gone by then.
    Post([this, n] {
      Event e;
      e.node = n;
      e.timeMs = NowMs();
      {
        std::lock_guard<std::mutex> g(m_);
        auto it = nodes_.find(n.id);
        if (it != nodes_.end() && !it->second.remote) return;  // never in a local door's place
        e.kind = it == nodes_.end() ? Event::Kind::kDoorStarted : Event::Kind::kInfoChanged;
        nodes_[n.id] = n;
      }
      Dispatch(e);
    });
  }

  // Unlike UpsertRemote this keeps the event's own kind, and it puts the node in the table even
  // when no kDoorStarted came first.
  void RemoteEvent(const Event& event) override {
    Event e = event;
    e.node.remote = true;
    Post([this, e] {
      {
        std::lock_guard<std::mutex> g(m_);
        auto it = nodes_.find(e.node.id);
        if (it != nodes_.end() && !it->second.remote) return;
        if (e.kind == Event::Kind::kDoorEnded) nodes_.erase(e.node.id);
        else nodes_[e.node.id] = e.node;
      }
      NotePage(e);
      LogEvent(e);
      Dispatch(e);
    });
  }

  void RemoveRemote(const std::string& nodeId) override {
    Post([this, nodeId] {
      Event e;
      {
        std::lock_guard<std::mutex> g(m_);
        auto it = nodes_.find(nodeId);
        if (it == nodes_.end() || !it->second.remote) return;
        // Copied before the erase, since the listeners are told of the node as it last was, with
        // its state set to ended.
        e.node = it->second;
        nodes_.erase(it);
      }
      e.kind = Event::Kind::kDoorEnded;
      e.node.state = Node::State::kEnded;
      e.timeMs = NowMs();
      Dispatch(e);
    });
  }

  void SetRemoteKeySink(RemoteKeySink sink) override {
    std::lock_guard<std::mutex> g(m_);
    remoteSink_ = std::move(sink);
  }

  void SetRemoteAnswerSink(RemoteAnswerSink sink) override {
    std::lock_guard<std::mutex> g(m_);
    remoteAnswer_ = std::move(sink);
  }

 private:
  // ---- calls from other threads -------------------------------------------

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> g(tasksMutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.Wake();
  }

  // Keys for a node: posted to the door's link, or handed to the bridge for
  // another hub's node (on the calling thread: the bridge queues them).
  bool SendKeys(const std::string& nodeId, const std::vector<std::pair<uint8_t, uint8_t>>& keys, Source source,
                bool onlyWhilePaging) {
    // For a local door, true means only that the keys were queued: the link may be gone when the
    // task runs, and then they are dropped. For a remote node it means the sink took every key; if
    // it refuses one, those before it have already gone.
    RemoteKeySink sink;
    {
      std::lock_guard<std::mutex> g(m_);
      auto it = nodes_.find(nodeId);
      if (it == nodes_.end() || it->second.state == Node::State::kEnded) return false;
      if (onlyWhilePaging && it->second.state != Node::State::kPaging) return false;
      if (it->second.remote) {
        sink = remoteSink_;
        if (!sink) return false;
      }
    }
    if (sink) {
      for (const auto& [ch, scan] : keys)
        if (!sink(nodeId, ch, scan, source)) return false;
      return true;
    }
    // One task for all keys: a chat line reaches the link whole, without another front's keys in
    // between.
    Post([this, nodeId, keys, source] {
      DoorLink* link = LinkOf(nodeId);
      if (!link) return;
      for (const auto& [ch, scan] : keys)
        if (!link->SendKey(ch, scan, source)) {
          settings_.log(NodeName(link->node()) + ": the door takes no more keys now; some were dropped");
          return;
        }
    });
    return true;
  }

  // ---- the hub's thread -----------------------------------------------------

  struct Retry {
    size_t tries = 0;
    Clock::time_point due;
  };

  // Searches by id, as links_ is keyed by socket path. Null when the door has gone since the task
  // was posted, so callers must check.
  DoorLink* LinkOf(const std::string& id) {
    for (auto& [path, link] : links_)
      if (link->node().id == id) return link.get();
    return nullptr;
  }

  // Each round runs the posted tasks, then takes directory changes, then the doors' messages, then
  // retries what is due. Sockets already present are tried first, since only later ones are sure
  // to come as changes.
  void Run() {
    for (const std::string& path : watch_.Present()) TryConnect(path);
    while (!stop_.load()) {
      std::vector<struct pollfd> fds = {{watch_.fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
      std::vector<std::string> paths;
      // paths keeps the order of the entries added here: fds[i] belongs to paths[i - 2], after the
      // watch and the wake-up. The path is looked up again below because links_ can change before
      // the results are read.
      for (auto& [path, link] : links_) {
        fds.push_back({link->fd(), static_cast<short>(POLLIN | (link->WantsWrite() ? POLLOUT : 0)), 0});
        paths.push_back(path);
      }
      int timeout = -1;
      if (!retries_.empty()) {
        Clock::time_point next = Clock::time_point::max();
        for (const auto& [path, r] : retries_) next = std::min(next, r.due);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // The cast cuts off part of a millisecond, so one is added: 19.6 ms left becomes 19, then
        // 20, and poll does not wake just too early. A time already past is clamped to 0, because
        // a negative timeout would wait without end.
        timeout = static_cast<int>(std::clamp<int64_t>(wait + 1, 0, 60000));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
        settings_.log(std::string("cannot wait for the doors: ") + std::strerror(errno));
        return;
      }
      if (fds[1].revents & POLLIN) wake_.Drain();
      RunTasks();
      if (fds[0].revents & POLLIN) TakeDirectoryChanges();
      for (size_t i = 2; i < fds.size(); ++i) {
        auto it = links_.find(paths[i - 2]);
        if (it == links_.end()) continue;
        if (fds[i].revents & POLLOUT) it->second->Flush();
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) TakeFromDoor(it);
      }
      RetryDue();
    }
  }

  void RunTasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> g(tasksMutex_);
      // Swapped out so that tasks run without the lock and may post more; those run in the next
      // round.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  void TakeDirectoryChanges() {
    std::vector<DirectoryWatch::Change> changes;
    std::vector<std::string> notes;
    watch_.Take(changes, notes);
    for (const std::string& note : notes) settings_.log(note);
    for (const DirectoryWatch::Change& c : changes) {
      if (c.appeared) {
        // A new appearance clears the old refusal, so a socket that is wrong again is logged
        // again.
        refused_.erase(c.path);
        TryConnect(c.path);
      } else {
        // The door's link sees its end itself; a socket that never
        // answered is no longer tried.
        retries_.erase(c.path);
      }
    }
  }

  void RetryDue() {
    const Clock::time_point now = Clock::now();
    std::vector<std::string> due;
    for (const auto& [path, r] : retries_)
      if (r.due <= now) due.push_back(path);
    // The due paths are collected first because TryConnect adds to and erases from retries_, which
    // would upset a loop over it.
    for (const std::string& path : due) TryConnect(path);
  }

  // Once per socket and appearance: what is wrong with it.
  void Refuse(const std::string& path, const std::string& why) {
    retries_.erase(path);
    if (refused_.insert(path).second) settings_.log(why);
  }

  void TryConnect(const std::string& path) {
    // A path can come both from the first listing and as a change; one that already has a link is
    // left alone.
    if (links_.count(path)) return;
    if (auto wrong = CheckConsoleSocket(path)) {
      // Gone again before it could be looked at: nothing to say.
      if (::access(path.c_str(), F_OK) == 0) Refuse(path, *wrong);
      else retries_.erase(path);
      return;
    }
    ConsoleConnection c = ConnectConsole(path);
    if (!c.fd.valid()) {
      if (c.foreign) return Refuse(path, c.error);
      Retry& r = retries_[path];
      // Seven attempts in all: the first, then one after each of the six waits, which add up to
      // 1920 ms. After that the entry is dropped, and a new appearance starts again from 20 ms.
      if (r.tries == std::size(kRetries)) {
        retries_.erase(path);
        return;
      }
      r.due = Clock::now() + kRetries[r.tries++];
      return;
    }
    retries_.erase(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    const int number = ConsoleSocketNode(name);
    auto link = std::make_unique<DoorLink>(IdFor(number, c.peer), settings_.host, number, path, std::move(c.fd));
    // Taken at once, before the door has sent anything: nodes_ learns of it only with its first
    // events, too late to keep a second door from getting the same id.
    ids_.insert(link->node().id);
    links_[path] = std::move(link);
  }

  // "N", or "N-PID" when a door of the same number already has "N" (two
  // BBSs of one machine, two node directories of one number).
  std::string IdFor(int number, pid_t peer) {
    // For node 3 and process 4711 the candidates are "3", "3-4711", "3-4711-2", "3-4711-3" and so
    // on, until one is free.
    std::string id = std::to_string(number);
    if (!ids_.count(id)) return id;
    id += "-" + std::to_string(peer);
    for (int k = 2; ids_.count(id); ++k)
      id = std::to_string(number) + "-" + std::to_string(peer) + "-" + std::to_string(k);
    return id;
  }

  // Reads what one door has sent, brings the tables up to date under one lock, then tells the rest
  // without it. Because all events are applied first, a listener that hears the first of several
  // may find a later state in Nodes(); the event carries its own copy.
  void TakeFromDoor(std::map<std::string, std::unique_ptr<DoorLink>>::iterator it) {
    DoorLink& link = *it->second;
    std::vector<Event> events;
    bool screenChanged = false;
    const bool open = link.Take(events, screenChanged);
    const std::string id = link.node().id;
    std::optional<Screen> screen;
    {
      std::lock_guard<std::mutex> g(m_);
      for (const Event& e : events) {
        if (e.kind == Event::Kind::kDoorEnded) {
          nodes_.erase(id);
          screens_.erase(id);
          watchers_.erase(id);
        } else {
          nodes_[id] = e.node;
        }
      }
      // A frame that was on its way when the last watcher left is dropped here, as is one that
      // came along with the door's end. The copy in screen lets the listeners be called without
      // m_.
      if (screenChanged && link.screen() && watchers_.count(id)) screens_[id] = screen.emplace(*link.screen());
    }
    for (const Event& e : events) {
      NotePage(e);
      LogEvent(e);
      Dispatch(e);
    }
    if (screen) DispatchScreen(id, *screen);
    // Last, because the erase destroys link and makes the iterator invalid. Giving the id back
    // lets the next door of that number have the plain "N".
    if (!open || link.ended()) {
      ids_.erase(id);
      links_.erase(it);
    }
  }

  // ---- what follows from an event -------------------------------------------

  void Dispatch(const Event& e) {
    std::lock_guard<std::recursive_mutex> g(listenersMutex_);
    // Goes through a copy, as a listener may add or remove others during its call. The search
    // before each call skips one that an earlier listener has just removed.
    const std::vector<Listener*> now = listeners_;
    for (Listener* l : now)
      if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) l->OnEvent(e);
  }

  void DispatchScreen(const std::string& id, const Screen& screen) {
    std::lock_guard<std::recursive_mutex> g(listenersMutex_);
    const std::vector<Listener*> now = listeners_;
    for (Listener* l : now)
      if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) l->OnScreen(id, screen);
  }

  void LogEvent(const Event& e) {
    const Node& n = e.node;
    switch (e.kind) {
      case Event::Kind::kDoorStarted:
        if (!n.remote)
          settings_.log("following " + NodeName(n) + " (" + (n.program.empty() ? "a door" : n.program) + ")");
        break;
      case Event::Kind::kDoorEnded:
        if (!n.remote) settings_.log(NodeName(n) + " ended with exit code " + std::to_string(n.exitCode));
        break;
      case Event::Kind::kPaging:
        settings_.log(NodeName(n) + ": " + (n.caller.empty() ? "the caller" : n.caller) + " is paging " +
                      n.operatorHandle + " for " + std::to_string(n.seconds) + " seconds: " + n.reason);
        break;
      case Event::Kind::kAnswered:
        settings_.log(NodeName(n) + ": the page was answered" + (e.from.empty() ? "" : " from " + e.from));
        break;
      case Event::Kind::kNotAnswered: settings_.log(NodeName(n) + ": the page was not answered"); break;
      default: break;
    }
  }

  // The pages list follows the node's page: it began, it was answered or
  // not, or its door ended while it counted down.
  void NotePage(const Event& e) {
    const Node& n = e.node;
    // Zero means the node has had no page. Otherwise the start time and the node's id together
    // name the page, so events of the same page find the same record.
    if (n.pageStartedMs == 0) return;
    std::optional<PageRecord> known = log_.Find(n.pageStartedMs, n.id);
    PageRecord p;
    if (known) {
      p = *known;
    } else {
      p.timeMs = n.pageStartedMs;
      p.nodeId = n.id;
      p.caller = n.caller;
      p.operatorHandle = n.operatorHandle;
      p.reason = n.reason;
      p.seconds = n.seconds;
      p.outcome = "pending";
    }
    // Only a page still pending takes an outcome; one the door told of
    // again (a hub started meanwhile) keeps its own.
    if (p.outcome == "pending") {
      const bool answered = e.kind == Event::Kind::kAnswered ||
                            (e.kind == Event::Kind::kDoorStarted && n.state == Node::State::kAnswered);
      const bool notAnswered = e.kind == Event::Kind::kNotAnswered ||
                               (e.kind == Event::Kind::kDoorStarted && n.state == Node::State::kNotAnswered);
      // A door can be found with its page already answered; that comes as kDoorStarted, and where
      // from is then in the node, not in the event.
      if (answered) {
        p.outcome = "answered";
        p.from = e.kind == Event::Kind::kAnswered ? e.from : n.answeredFrom;
        p.seen = true;  // the sysop was there to answer it
      } else if (notAnswered) {
        p.outcome = "not-answered";
      } else if (e.kind == Event::Kind::kDoorEnded) {
        // If no record was known, a page already over still gets one here, or in the branches
        // above, with its outcome set at once. The last branch lets a new pending record through
        // only for a node that is paging.
        p.outcome = "ended";
      } else if (known || (e.kind != Event::Kind::kPaging && n.state != Node::State::kPaging)) {
        return;  // nothing new of this page
      }
    }
    if (auto err = log_.Put(p)) settings_.log(*err);
  }

  void EndStalePages() {
    const int64_t now = NowMs();
    for (PageRecord p : log_.Pages()) {
      // A page of 30 seconds is ended here once 90 seconds have passed since it began: its
      // countdown and kStalePageMs. The multiplication is done in 64 bits so that a large count of
      // seconds does not overflow an int.
      if (p.outcome != "pending" || p.timeMs + int64_t{p.seconds} * 1000 + kStalePageMs > now) continue;
      p.outcome = "ended";
      if (auto err = log_.Put(p)) settings_.log(*err);
    }
  }

  HubSettings settings_;
  pc::posix::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  // The hub's thread alone.
  DirectoryWatch watch_;
  std::map<std::string, std::unique_ptr<DoorLink>> links_;  // by socket path
  // Holds the ids of doors that have not yet sent anything too, which nodes_ does not.
  std::set<std::string> ids_;                               // of the links
  std::map<std::string, Retry> retries_;
  std::set<std::string> refused_;

  mutable std::mutex m_;  // what other threads read
  std::map<std::string, Node> nodes_;
  std::map<std::string, Screen> screens_;
  std::map<std::string, int> watchers_;
  RemoteKeySink remoteSink_;
  RemoteAnswerSink remoteAnswer_;

  std::mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_;

  std::recursive_mutex listenersMutex_;
  std::vector<Listener*> listeners_;

  // Called without any lock of this class, by the hub's thread and by the threads that call Pages
  // and MarkPagesSeen.
  PagesLog log_;
};

}  // namespace

// Returns null with the reason in error when Open fails; on success error is empty and the hub's
// thread is already running.
std::unique_ptr<Hub> StartHub(HubSettings settings, std::string& error) {
  auto hub = std::make_unique<Core>(std::move(settings));
  error = hub->Open();
  if (!error.empty()) return nullptr;
  return hub;
}

}  // namespace vnode::hub
