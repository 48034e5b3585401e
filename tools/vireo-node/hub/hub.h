// The sysop's hub: what `vireo-node serve` knows of the doors it follows,
// and the one place every front (the web console, the notifiers, the MQTT
// bridge) reads it from and sends keys through.
//
// A door of this machine is followed through its published console (the
// same socket and protocol as `attach`); a door another hub publishes on
// an MQTT broker is a remote node, kept here by the bridge. The hub runs
// one thread of its own; listeners are called on it, one event at a time,
// and must not block (a front that does slow work queues it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vnode::hub {

// Where a key, and so an answer, came from.
enum class Source { kConsole, kAttach, kWeb, kNotification, kMqtt };
// "console", "attach", "web", "notification", "mqtt"
std::string_view SourceName(Source source);
std::optional<Source> SourceFromName(std::string_view name);

// What a tile shows. Plain data: a copy is a snapshot.
struct Node {
  std::string id;        // "3" for a door of this machine, "HOST/3" for another hub's
  std::string host;      // the machine the door runs on
  int number = 0;        // the node number
  bool remote = false;   // published by another hub
  std::string program;   // "pager1"
  std::string caller;    // the caller's name
  std::string line;      // "local", "telnet", "rlogin", "ssh", "tcp", "serial", "stdio", ...
  std::string address;   // the caller's address, where the line has one
  int timeLeft = 0;      // seconds
  bool bbsIsUs = false;  // vireo-node is the BBS (run, the door server): it holds the chat after an answer
  // kNotAnswered: the countdown ran out (the door tells the caller and ends).
  enum class State { kWaiting, kPaging, kChat, kAnswered, kBbsHasCaller, kEnded, kNotAnswered };
  State state = State::kWaiting;
  // While paging, and kept after it for the page's record:
  int operatorNumber = 0;  // 1..5
  std::string operatorHandle;
  std::string reason;
  int seconds = 0;            // the countdown's length
  int64_t pageStartedMs = 0;  // wall clock, ms since the epoch
  std::string tunePath;       // host path of the operator's HSC tune, empty when unknown
  std::string answeredFrom;   // once answered: a SourceName, or "" when the door could not tell
  int exitCode = -1;          // once ended
};
// In words, as a tile shows it: "Waiting", "Paging Sysop: <reason>", "Chat", ...
std::string StateText(const Node& node);
std::string_view StateName(Node::State state);  // "waiting", "paging", "chat", "answered", "bbs", "ended",
                                                // "not-answered"

struct Event {
  enum class Kind {
    kDoorStarted,  // a door appeared (as it is: a door found paging is followed by a kPaging)
    kInfoChanged,  // caller, line ... changed; the time left only when its minute does
    kPaging,       // a page began
    kAnswered,     // `from` says where
    kNotAnswered,  // the countdown ran out
    kChatBegun,
    kChatEnded,
    kDoorEnded,  // node.exitCode holds the door's exit code (-1: it went without one); the node
                 // is gone from Nodes() when this is heard
  };
  Kind kind = Kind::kInfoChanged;
  Node node;         // the node as it is after the event
  std::string from;  // kAnswered: a SourceName, or "" when the door could not tell
  int64_t timeMs = 0;
};
std::string_view EventName(Event::Kind kind);  // "started", "info", "paging", "answered", "not-answered",
                                               // "chat-begun", "chat-ended", "ended"

// The door's displayed screen, as the console protocol's frame carries it.
struct Screen {
  int rows = 25;
  int cursorRow = 0, cursorColumn = 0;  // 0-based
  bool cursorVisible = true;
  int videoMode = 3;            // 7 monochrome, 3 colour
  std::vector<uint16_t> cells;  // rows x 80: character | attribute << 8
};

// One page, as the pages list and STATE_DIR/pages.jsonl keep it.
struct PageRecord {
  int64_t timeMs = 0;
  std::string nodeId;
  std::string caller, operatorHandle, reason;
  int seconds = 0;
  std::string outcome;  // "pending", "answered", "not-answered", "ended"
  std::string from;     // answered: where
  bool seen = false;    // a missed page stays marked until the sysop has seen it
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual void OnEvent(const Event& event) {}
  // Only for nodes some front asked screens of (WatchScreen).
  virtual void OnScreen(const std::string& nodeId, const Screen& screen) {}
};

// Thread-safe: every call may come from any thread.
class Hub {
 public:
  virtual ~Hub() = default;
  virtual std::vector<Node> Nodes() const = 0;  // by id
  virtual std::optional<Node> NodeById(const std::string& id) const = 0;
  virtual void AddListener(Listener* listener) = 0;
  virtual void RemoveListener(Listener* listener) = 0;

  // Screens are asked for only while some front shows one: a door nobody
  // looks at sends none.
  virtual void WatchScreen(const std::string& nodeId, bool on) = 0;
  virtual std::optional<Screen> ScreenOf(const std::string& nodeId) const = 0;

  // A key at the door's local keyboard, as the sysop's own. False when
  // there is no such node (or it has ended). A remote node's keys go to
  // the RemoteKeySink, on the calling thread.
  virtual bool SendKey(const std::string& nodeId, uint8_t ch, uint8_t scan, Source source) = 0;
  // Answers the node's page with a local key. False when it is not paging.
  virtual bool Answer(const std::string& nodeId, Source source) = 0;
  // Text typed into the chat (UTF-8): its characters as keys in code page
  // 437 ('?' for one it has not; controls left out), then Enter. False for
  // a line longer than kMaxChatLine (local_hub.h) characters.
  virtual bool SendChatLine(const std::string& nodeId, const std::string& text, Source source) = 0;

  virtual std::vector<PageRecord> Pages() const = 0;  // newest first
  virtual void MarkPagesSeen() = 0;

  // The MQTT bridge's side: nodes other hubs publish, and where keys for
  // them go. Upsert tells the listeners kDoorStarted for a node new to the
  // hub, kInfoChanged otherwise; RemoteEvent is passed on as it is (and its
  // pages kept); RemoveRemote is a kDoorEnded. A remote node never takes
  // the place of a door of this machine of the same id.
  virtual void UpsertRemote(const Node& node) = 0;
  virtual void RemoteEvent(const Event& event) = 0;
  virtual void RemoveRemote(const std::string& nodeId) = 0;
  using RemoteKeySink = std::function<bool(const std::string& nodeId, uint8_t ch, uint8_t scan, Source source)>;
  virtual void SetRemoteKeySink(RemoteKeySink sink) = 0;
  // An answer for another hub's node goes as an answer, not as a key: the
  // hub that runs the door answers only while the door still pages, as it
  // does for its own fronts. Without an answer sink it goes as the answer
  // key through the key sink.
  using RemoteAnswerSink = std::function<bool(const std::string& nodeId, Source source)>;
  // NOLINTNEXTLINE(performance-unnecessary-value-param): by value, as the overrides that keep it take it
  virtual void SetRemoteAnswerSink(RemoteAnswerSink sink) {}
};

}  // namespace vnode::hub
