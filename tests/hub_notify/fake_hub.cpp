/*
 * Plays the hub for the code under test and keeps what that code did to it. A test sets nodes or
 * emits events, which go to the listeners on the test's own thread; keys, answers and chat lines
 * that come back are checked against the node's state and recorded. Nodes of other hubs live in a
 * map of their own and are reached through the sinks. m_ guards the data and is not held while a
 * listener or sink runs, so these may call back into the data methods.
 */
#include "tests/hub_notify/fake_hub.h"

#include <algorithm>

namespace hub_test {

// The id is the number as text, so node 3 has the id "3".
Node LocalNode(int number, Node::State state, const std::string& host) {
  Node n;
  n.id = std::to_string(number);
  n.host = host;
  n.number = number;
  n.program = "pager1";
  n.caller = "Ann Öberg";
  n.line = "telnet";
  n.address = "192.0.2.7";
  n.timeLeft = 1800;
  n.bbsIsUs = true;
  n.state = state;
  // The page's fields are set only here. A test that copies a paging node and changes its state
  // keeps them.
  if (state == Node::State::kPaging) {
    n.operatorNumber = 2;
    n.operatorHandle = "Sysop Sam";
    n.reason = "help with \"upload\" & more";
    n.seconds = 30;
    n.pageStartedMs = 1714564800123;
    n.tunePath = "/home/bbs/tunes/sam.hsc";
  }
  return n;
}

Event EventOf(Event::Kind kind, const Node& node, const std::string& from) {
  Event e;
  e.kind = kind;
  e.node = node;
  e.from = from;
  // A fixed time, 877 ms after the page start in LocalNode, so tests can compare exact texts.
  e.timeMs = 1714564801000;
  return e;
}

void FakeHub::SetNode(const Node& node) {
  std::lock_guard<std::mutex> lock(m_);
  nodes_[node.id] = node;
}

void FakeHub::DropNode(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_);
  nodes_.erase(id);
}

void FakeHub::Emit(const Event& event) {
  // The node is stored before the listeners run, so one that asks NodeById sees the new state.
  // Another hub's node is left out, or SendKey would accept keys for it as if it were local.
  if (!event.node.remote) SetNode(event.node);
  // A listener must not add or remove listeners from within OnEvent: this mutex is not recursive
  // and the call would never return.
  std::lock_guard<std::mutex> lock(listenersMutex_);
  for (Listener* l : listeners_) l->OnEvent(event);
}

std::vector<FakeHub::Call> FakeHub::Calls() const {
  std::lock_guard<std::mutex> lock(m_);
  return calls_;
}

std::map<std::string, Node> FakeHub::Remotes() const {
  std::lock_guard<std::mutex> lock(m_);
  return remotes_;
}

std::vector<Event> FakeHub::RemoteEvents() const {
  std::lock_guard<std::mutex> lock(m_);
  return remoteEvents_;
}

size_t FakeHub::ListenerCount() const {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  return listeners_.size();
}

// The sink is copied under the lock and called after it, since it may call the hub again. The
// result is false for an unknown id, with no sink set, or when the sink refuses.
bool FakeHub::TypeAtRemote(const std::string& id, uint8_t ch, uint8_t scan) {
  RemoteKeySink sink;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!remotes_.count(id)) return false;
    sink = sink_;
  }
  return sink && sink(id, ch, scan, Source::kWeb);
}

std::vector<Node> FakeHub::Nodes() const {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<Node> all;
  // Local nodes come first. Within each map the order is that of the id as text, so "10" comes
  // before "2".
  for (const auto& [id, n] : nodes_) all.push_back(n);
  for (const auto& [id, n] : remotes_) all.push_back(n);
  return all;
}

std::optional<Node> FakeHub::NodeById(const std::string& id) const {
  std::lock_guard<std::mutex> lock(m_);
  if (auto it = nodes_.find(id); it != nodes_.end()) return it->second;
  if (auto it = remotes_.find(id); it != remotes_.end()) return it->second;
  return std::nullopt;
}

void FakeHub::AddListener(Listener* listener) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  listeners_.push_back(listener);
}

void FakeHub::RemoveListener(Listener* listener) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// Looks only at local nodes. A refused key is not recorded, so Calls() lists just what was
// accepted.
bool FakeHub::SendKey(const std::string& id, uint8_t ch, uint8_t scan, Source source) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = nodes_.find(id);
  if (it == nodes_.end() || it->second.state == Node::State::kEnded) return false;
  calls_.push_back({"key", id, ch, scan, "", source});
  return true;
}

// The answer is recorded but the node goes on paging, so a second one is accepted too until the
// test changes the state.
bool FakeHub::Answer(const std::string& id, Source source) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = nodes_.find(id);
  if (it == nodes_.end() || it->second.state != Node::State::kPaging) return false;
  calls_.push_back({"answer", id, 0, 0, "", source});
  return true;
}

bool FakeHub::SendChatLine(const std::string& id, const std::string& text, Source source) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = nodes_.find(id);
  if (it == nodes_.end() || it->second.state == Node::State::kEnded) return false;
  calls_.push_back({"chat", id, 0, 0, text, source});
  return true;
}

void FakeHub::UpsertRemote(const Node& node) {
  std::lock_guard<std::mutex> lock(m_);
  remotes_[node.id] = node;
}

// Only kept for RemoteEvents(); the listeners are not told.
void FakeHub::RemoteEvent(const Event& event) {
  std::lock_guard<std::mutex> lock(m_);
  remoteEvents_.push_back(event);
}

void FakeHub::RemoveRemote(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_);
  remotes_.erase(id);
}

// An empty sink disconnects. A call already under way goes on with its copy of the old one.
void FakeHub::SetRemoteKeySink(RemoteKeySink sink) {
  std::lock_guard<std::mutex> lock(m_);
  sink_ = std::move(sink);
}

void FakeHub::SetRemoteAnswerSink(RemoteAnswerSink sink) {
  std::lock_guard<std::mutex> lock(m_);
  answerSink_ = std::move(sink);
}

bool FakeHub::AnswerAtRemote(const std::string& id) {
  RemoteAnswerSink sink;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!remotes_.count(id)) return false;
    sink = answerSink_;
  }
  return sink && sink(id, Source::kWeb);
}

}  // namespace hub_test
