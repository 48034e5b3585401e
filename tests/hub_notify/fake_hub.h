// A Hub of the test's own for the notifiers and the bridge: nodes the test
// sets, events it emits on its own thread (standing in for the hub's), and
// a record of every key and answer that reached it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/vireo-node/hub/hub.h"

namespace hub_test {

using vnode::hub::Event;
using vnode::hub::Listener;
using vnode::hub::Node;
using vnode::hub::Source;

// A node of this machine as a door publishes it.
Node LocalNode(int number, Node::State state = Node::State::kWaiting, const std::string& host = "hubhost");
// The event as the hub would emit it, the node as it is after it.
Event EventOf(Event::Kind kind, const Node& node, const std::string& from = "");

class FakeHub : public vnode::hub::Hub {
 public:
  struct Call {
    std::string what;  // "answer", "key", "chat"
    std::string node;
    uint8_t ch = 0, scan = 0;
    std::string text;
    Source source = Source::kConsole;
  };

  // The test's side.
  void SetNode(const Node& node);
  void DropNode(const std::string& id);
  // Keeps the node as the event leaves it and calls every listener, on
  // this thread, one after the other.
  void Emit(const Event& event);
  std::vector<Call> Calls() const;
  std::map<std::string, Node> Remotes() const;
  std::vector<Event> RemoteEvents() const;
  size_t ListenerCount() const;
  // A key typed at another hub's node: what the web console does.
  bool TypeAtRemote(const std::string& id, uint8_t ch, uint8_t scan);

  // The Hub.
  std::vector<Node> Nodes() const override;
  std::optional<Node> NodeById(const std::string& id) const override;
  void AddListener(Listener* listener) override;
  void RemoveListener(Listener* listener) override;
  void WatchScreen(const std::string&, bool) override {}
  std::optional<vnode::hub::Screen> ScreenOf(const std::string&) const override { return std::nullopt; }
  bool SendKey(const std::string& id, uint8_t ch, uint8_t scan, Source source) override;
  bool Answer(const std::string& id, Source source) override;
  bool SendChatLine(const std::string& id, const std::string& text, Source source) override;
  std::vector<vnode::hub::PageRecord> Pages() const override { return {}; }
  void MarkPagesSeen() override {}
  void UpsertRemote(const Node& node) override;
  void RemoteEvent(const Event& event) override;
  void RemoveRemote(const std::string& id) override;
  void SetRemoteKeySink(RemoteKeySink sink) override;
  void SetRemoteAnswerSink(RemoteAnswerSink sink) override;
  // What this hub's web console does for another hub's node that pages.
  bool AnswerAtRemote(const std::string& id);

 private:
  mutable std::mutex m_;  // the data
  std::map<std::string, Node> nodes_, remotes_;
  std::vector<Call> calls_;
  std::vector<Event> remoteEvents_;
  RemoteKeySink sink_;
  RemoteAnswerSink answerSink_;
  // Held while listeners are called: once RemoveListener returns, no call
  // to that listener is under way.
  mutable std::mutex listenersMutex_;
  std::vector<Listener*> listeners_;
};

}  // namespace hub_test
