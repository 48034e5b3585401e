// A hub of the web console's tests: nodes and pages the test sets, events
// sent to the listeners when the test says, and every key, answer and chat
// line a front sent kept for the test to look at.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/vireo-node/hub/hub.h"

namespace webtest {

using namespace vnode::hub;

struct SentKey {
  std::string node;
  uint8_t ch, scan;
  Source source;
};

class FakeHub : public Hub {
 public:
  // A door of this machine, waiting.
  Node& AddDoor(int number, const std::string& program, const std::string& caller);
  // The node as it is now (tests change it, then Emit).
  void Update(const Node& node);
  // Sends the event of the node's present state to every listener.
  void Emit(Event::Kind kind, const std::string& nodeId, const std::string& from = "");
  // A page begins: the node pages, a pending page record is added, the event sent.
  void Page(const std::string& nodeId, const std::string& handle, const std::string& reason, int seconds,
            const std::string& tunePath);
  // The page runs out unanswered.
  void Miss(const std::string& nodeId);
  void End(const std::string& nodeId, int exitCode);
  // A screen of text rows for the node, sent to listeners if watched.
  void SetScreen(const std::string& nodeId, const Screen& screen);
  static Screen TextScreen(const std::vector<std::string>& rows, uint8_t attribute = 0x07);

  std::vector<SentKey> Keys() const;
  std::vector<std::string> Answers() const;  // "NODE from SOURCE"
  std::vector<std::string> ChatLines() const;
  bool Watched(const std::string& nodeId) const;
  int Listeners() const;

  // Hub
  std::vector<Node> Nodes() const override;
  std::optional<Node> NodeById(const std::string& id) const override;
  void AddListener(Listener* listener) override;
  void RemoveListener(Listener* listener) override;
  void WatchScreen(const std::string& nodeId, bool on) override;
  std::optional<Screen> ScreenOf(const std::string& nodeId) const override;
  bool SendKey(const std::string& nodeId, uint8_t ch, uint8_t scan, Source source) override;
  bool Answer(const std::string& nodeId, Source source) override;
  bool SendChatLine(const std::string& nodeId, const std::string& text, Source source) override;
  std::vector<PageRecord> Pages() const override;
  void MarkPagesSeen() override;
  void UpsertRemote(const Node& node) override;
  void RemoteEvent(const Event& event) override;
  void RemoveRemote(const std::string& nodeId) override;
  void SetRemoteKeySink(RemoteKeySink sink) override;

  void AddPage(const PageRecord& page);
  // Called after each key a front sent, outside the hub's lock.
  std::function<void(const SentKey&)> onKey;

 private:
  void Send(const Event& e);
  mutable std::recursive_mutex m_;
  std::map<std::string, Node> nodes_;
  std::map<std::string, Screen> screens_;
  std::map<std::string, int> watched_;
  std::vector<Listener*> listeners_;
  std::vector<PageRecord> pages_;
  std::vector<SentKey> keys_;
  std::vector<std::string> answers_, chat_;
  RemoteKeySink sink_;
};

}  // namespace webtest
