/*
 * Keeps nodes, screens and page records in memory under one mutex and tells registered listeners
 * when a test or a front changes them. A state change such as a page, a miss, an answer or an
 * ending is written under the lock first; Emit then copies the node into an event and Send
 * delivers it after its own lock scope has closed. Screens take a shorter path to the same
 * listeners, and only for a watched node. Keys, answers and chat lines coming from a front are
 * appended to lists that the test reads back as copies.
 */
#include "tests/web/fake_hub.h"

#include <algorithm>
#include <chrono>

namespace webtest {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The reference stays good until the node is erased, as std::map does not move its elements.
// Adding the same number again overwrites the node in place.
Node& FakeHub::AddDoor(int number, const std::string& program, const std::string& caller) {
  std::lock_guard lock(m_);
  Node n;
  n.id = std::to_string(number);
  n.host = "here";
  n.number = number;
  n.program = program;
  n.caller = caller;
  n.line = "telnet";
  n.timeLeft = 3600;
  n.bbsIsUs = true;
  return nodes_[n.id] = n;
}

// Stores without telling anyone, and adds the node if its id is new; listeners hear of it at the
// next Emit.
void FakeHub::Update(const Node& node) {
  std::lock_guard lock(m_);
  nodes_[node.id] = node;
}

void FakeHub::Emit(Event::Kind kind, const std::string& nodeId, const std::string& from) {
  Event e;
  {
    std::lock_guard lock(m_);
    e.kind = kind;
    // The event carries a copy, so later changes do not reach it. An unknown id makes at() throw
    // std::out_of_range.
    e.node = nodes_.at(nodeId);
    e.from = from;
    e.timeMs = NowMs();
  }
  Send(e);
}

void FakeHub::Send(const Event& e) {
  std::vector<Listener*> to;
  {
    std::lock_guard lock(m_);
    // Delivery walks a copy, so a listener may add or remove listeners from OnEvent without
    // upsetting the loop.
    to = listeners_;
  }
  for (Listener* l : to) l->OnEvent(e);
}

void FakeHub::Page(const std::string& nodeId, const std::string& handle, const std::string& reason, int seconds,
                   const std::string& tunePath) {
  {
    std::lock_guard lock(m_);
    Node& n = nodes_.at(nodeId);
    n.state = Node::State::kPaging;
    n.operatorNumber = 1;
    n.operatorHandle = handle;
    n.reason = reason;
    n.seconds = seconds;
    n.pageStartedMs = NowMs();
    n.tunePath = tunePath;
    PageRecord p;
    p.timeMs = n.pageStartedMs;
    p.nodeId = nodeId;
    p.caller = n.caller;
    p.operatorHandle = handle;
    p.reason = reason;
    p.seconds = seconds;
    // Miss and Answer look for this exact word to find the record they have to close.
    p.outcome = "pending";
    pages_.push_back(p);
  }
  // Sent last, so a listener that answers at once finds the node paging and its record pending.
  Emit(Event::Kind::kPaging, nodeId);
}

void FakeHub::Miss(const std::string& nodeId) {
  {
    std::lock_guard lock(m_);
    nodes_.at(nodeId).state = Node::State::kNotAnswered;
    // Newest first: the latest pending record of the node is closed and older ones stay as they
    // are.
    for (auto p = pages_.rbegin(); p != pages_.rend(); ++p) {
      if (p->nodeId == nodeId && p->outcome == "pending") {
        p->outcome = "not-answered";
        break;
      }
    }
  }
  Emit(Event::Kind::kNotAnswered, nodeId);
}

void FakeHub::End(const std::string& nodeId, int exitCode) {
  {
    std::lock_guard lock(m_);
    Node& n = nodes_.at(nodeId);
    n.state = Node::State::kEnded;
    n.exitCode = exitCode;
  }
  // The event goes out before the erase because Emit looks the node up; the other order would
  // throw.
  Emit(Event::Kind::kDoorEnded, nodeId);
  std::lock_guard lock(m_);
  nodes_.erase(nodeId);
}

Screen FakeHub::TextScreen(const std::vector<std::string>& rows, uint8_t attribute) {
  Screen s;
  s.rows = 25;
  s.cells.assign(25 * 80, static_cast<uint16_t>(' ' | attribute << 8));
  for (size_t r = 0; r < rows.size() && r < 25; ++r) {
    for (size_t c = 0; c < rows[r].size() && c < 80; ++c) {
      // The character is the low byte and the attribute the high one: 'A' with 0x07 gives 0x0741.
      // The cast to uint8_t keeps bytes from 0x80 up from sign-extending into the attribute.
      s.cells[r * 80 + c] = static_cast<uint16_t>(static_cast<uint8_t>(rows[r][c]) | attribute << 8);
    }
  }
  return s;
}

void FakeHub::SetScreen(const std::string& nodeId, const Screen& screen) {
  std::vector<Listener*> to;
  {
    std::lock_guard lock(m_);
    screens_[nodeId] = screen;
    // The screen is stored either way, so ScreenOf finds it even when nobody watches.
    if (watched_[nodeId] > 0) to = listeners_;
  }
  for (Listener* l : to) l->OnScreen(nodeId, screen);
}

std::vector<SentKey> FakeHub::Keys() const {
  std::lock_guard lock(m_);
  return keys_;
}

std::vector<std::string> FakeHub::Answers() const {
  std::lock_guard lock(m_);
  return answers_;
}

std::vector<std::string> FakeHub::ChatLines() const {
  std::lock_guard lock(m_);
  return chat_;
}

bool FakeHub::Watched(const std::string& nodeId) const {
  std::lock_guard lock(m_);
  auto it = watched_.find(nodeId);
  return it != watched_.end() && it->second > 0;
}

int FakeHub::Listeners() const {
  std::lock_guard lock(m_);
  return static_cast<int>(listeners_.size());
}

std::vector<Node> FakeHub::Nodes() const {
  std::lock_guard lock(m_);
  std::vector<Node> out;
  for (const auto& [id, n] : nodes_) out.push_back(n);
  return out;
}

std::optional<Node> FakeHub::NodeById(const std::string& id) const {
  std::lock_guard lock(m_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

void FakeHub::AddListener(Listener* listener) {
  std::lock_guard lock(m_);
  listeners_.push_back(listener);
}

void FakeHub::RemoveListener(Listener* listener) {
  std::lock_guard lock(m_);
  std::erase(listeners_, listener);
}

void FakeHub::WatchScreen(const std::string& nodeId, bool on) {
  std::lock_guard lock(m_);
  // A count, not a flag: after two watchers turn on and one turns off, the node is still watched.
  watched_[nodeId] += on ? 1 : -1;
}

std::optional<Screen> FakeHub::ScreenOf(const std::string& nodeId) const {
  std::lock_guard lock(m_);
  auto it = screens_.find(nodeId);
  if (it == screens_.end()) return std::nullopt;
  return it->second;
}

bool FakeHub::SendKey(const std::string& nodeId, uint8_t ch, uint8_t scan, Source source) {
  SentKey key{nodeId, ch, scan, source};
  {
    std::lock_guard lock(m_);
    if (!nodes_.count(nodeId)) return false;
    keys_.push_back(key);
  }
  // The key is already recorded here, and the callback may take its own lock or call SetScreen.
  if (onKey) onKey(key);
  return true;
}

bool FakeHub::Answer(const std::string& nodeId, Source source) {
  {
    std::lock_guard lock(m_);
    auto it = nodes_.find(nodeId);
    // Only a paging node can be answered, so a second answer returns false and sends no event.
    if (it == nodes_.end() || it->second.state != Node::State::kPaging) return false;
    it->second.state = Node::State::kAnswered;
    it->second.answeredFrom = std::string(SourceName(source));
    answers_.push_back(nodeId + " from " + std::string(SourceName(source)));
    for (auto p = pages_.rbegin(); p != pages_.rend(); ++p) {
      if (p->nodeId == nodeId && p->outcome == "pending") {
        p->outcome = "answered";
        p->from = std::string(SourceName(source));
        break;
      }
    }
  }
  Emit(Event::Kind::kAnswered, nodeId, std::string(SourceName(source)));
  return true;
}

bool FakeHub::SendChatLine(const std::string& nodeId, const std::string& text, Source source) {
  std::lock_guard lock(m_);
  if (!nodes_.count(nodeId)) return false;
  // Kept as "1: hello" for node 1; the source is not recorded and no event is sent.
  chat_.push_back(nodeId + ": " + text);
  return true;
}

std::vector<PageRecord> FakeHub::Pages() const {
  std::lock_guard lock(m_);
  return pages_;
}

void FakeHub::MarkPagesSeen() {
  std::lock_guard lock(m_);
  for (PageRecord& p : pages_) p.seen = true;
}

void FakeHub::AddPage(const PageRecord& page) {
  std::lock_guard lock(m_);
  pages_.push_back(page);
}

void FakeHub::UpsertRemote(const Node& node) { Update(node); }
void FakeHub::RemoteEvent(const Event& event) { Send(event); }
void FakeHub::RemoveRemote(const std::string& nodeId) {
  std::lock_guard lock(m_);
  nodes_.erase(nodeId);
}
void FakeHub::SetRemoteKeySink(RemoteKeySink sink) {
  std::lock_guard lock(m_);
  sink_ = std::move(sink);
}

}  // namespace webtest
