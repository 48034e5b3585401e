// The hub on an MQTT broker (--mqtt), so that the hubs of several machines,
// home automation and phone apps share one broker:
//
//   vireo/HOST/status             "online" / "offline", retained; the
//                                 broker says "offline" for a hub that
//                                 vanished (its last will)
//   vireo/HOST/node/N/state       the node as JSON (NodeToJson), retained;
//                                 an empty retained message when the door
//                                 has ended, so that it disappears
//   vireo/HOST/node/N/event       each event as JSON (EventToJson)
//   vireo/HOST/node/N/command     {"answer":true}, {"keys":["Enter",...]}
//                                 or {"chat":"text"}: taken for this
//                                 hub's own nodes, each one checked
//
// Other hubs' states become remote nodes of the Hub ("HOST/N"), and keys
// typed at one of those are published to its hub's command topic.
//
// libmosquitto speaks MQTT 3.1.1; one thread of the bridge's own runs its
// network loop and every callback, and reconnects with growing pauses
// whatever went wrong (a refused connection, a name that does not resolve
// yet at boot, a TLS failure), never giving up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tools/vireo-node/hub/hub.h"
#include "tools/vireo-node/hub/notify/log.h"
#include "tools/vireo-node/hub/notify/urls.h"

struct mosquitto;
struct mosquitto_message;

namespace vnode::hub {

struct MqttConfig {
  ServiceUrl broker;     // mqtt:// or mqtts://
  std::string user;      // "" for none
  std::string password;  // "" for none
  std::string caFile;    // mqtts: the CA to trust; "" for the system's
  std::string hostName;  // this hub's HOST in the topics (CheckTopicSegment)
  AnswerLinks links;
  int keepAliveSeconds = 30;
  std::chrono::milliseconds reconnectMin{1000}, reconnectMax{60000};
  size_t maxRemoteNodes = 1024;  // what other hubs may make this one keep
};

// What is wrong with a topic segment (a HOST): empty, longer than 64, or a
// character other than letters, digits, '.', '-' and '_' (so never the
// topic syntax's + # /). Nothing when it will do.
std::optional<std::string> CheckTopicSegment(const std::string& segment);

class MqttBridge : public Listener {
 public:
  // Starts connecting in the background: a broker that is down is tried
  // again until it is up. Null, with why, only for settings libmosquitto
  // refuses (an unreadable CA file).
  static std::unique_ptr<MqttBridge> Start(Hub& hub, MqttConfig config, LogFn log, std::string& why);
  // Clears this hub's retained states, says "offline" and disconnects.
  ~MqttBridge() override;
  MqttBridge(const MqttBridge&) = delete;
  MqttBridge& operator=(const MqttBridge&) = delete;

  void OnEvent(const Event& event) override;

  bool Connected() const { return connected_; }

 private:
  MqttBridge(Hub& hub, MqttConfig config, LogFn log);
  bool Configure(std::string& why);
  void Run();
  bool Pause(std::chrono::milliseconds pause);  // false when stopping
  void Say(const std::string& line);            // once per change of trouble
  std::string Trouble(int rc);                  // what rc says, with OpenSSL's reason for a TLS error

  void OnConnect(int rc);
  void OnDisconnect(int rc);
  void OnMessage(const mosquitto_message& message);
  void OnCommand(int node, const std::string& payload);
  void OnRemoteState(const std::string& host, int node, const std::string& payload);
  void OnRemoteEvent(const std::string& host, int node, const std::string& payload);
  void OnRemoteStatus(const std::string& host, const std::string& payload);
  void OnOwnRetainedState(int node, const std::string& payload);
  bool SendRemoteKey(const std::string& nodeId, uint8_t ch, uint8_t scan);
  bool SendRemoteAnswer(const std::string& nodeId);
  std::optional<std::string> CommandTopic(const std::string& nodeId);

  std::string Topic(const std::string& host, int node, const char* leaf) const;
  bool Publish(const std::string& topic, const std::string& payload, bool retain, int* mid = nullptr);
  void Refuse(const std::string& topic, const std::string& why);

  Hub& hub_;
  const MqttConfig config_;
  LogFn log_;
  LogLimiter refusals_;
  mosquitto* mosq_ = nullptr;
  std::thread loop_;

  std::atomic<bool> connected_{false};
  std::mutex m_;  // what follows
  std::condition_variable wake_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point stopDeadline_{};
  std::string trouble_;       // the last trouble said, "" while connected
  std::set<int> acked_;       // while stopping: the messages the broker has
  std::string libraryError_;  // libmosquitto's last error line (OpenSSL's reason)

  // This hub's nodes as last published (node number -> state JSON), under
  // publish_: a reconnect republishes them, and a retained state of this
  // host the broker still holds for a node not here is cleared.
  std::mutex publish_;
  std::map<int, std::string> published_;

  // Other hubs' nodes this hub keeps ("HOST/N"), and the hubs the broker
  // said are offline; on the loop thread, and read by the key sink.
  std::mutex remote_;
  std::set<std::string> remoteNodes_;
  std::set<std::string> offlineHosts_;

  // The Hub's key sink holds this, so that a key sent while the bridge
  // goes away finds it gone rather than a dangling bridge.
  struct SinkTarget {
    std::mutex m;
    MqttBridge* bridge = nullptr;
  };
  std::shared_ptr<SinkTarget> sinkTarget_;
};

}  // namespace vnode::hub
