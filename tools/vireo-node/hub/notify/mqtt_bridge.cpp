/*
 * Joins the Hub to an MQTT broker in both directions. Start sets up the client, registers with the
 * Hub and starts a thread in Run, which drives libmosquitto; its callbacks lead to the On...
 * methods for the connection and for messages. Hub events leave through OnEvent as retained states
 * and passing events, while OnMessage sorts what comes in by topic into commands for this hub's
 * nodes and news of other hubs' nodes. m_ guards stopping and troubles, publish_ what this hub has
 * published, and remote_ the other hubs' nodes. The destructor must undo all this in its given
 * order.
 */
#include "tools/vireo-node/hub/notify/mqtt_bridge.h"

#include <mosquitto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "tools/vireo-node/hub/local_hub.h"
#include "tools/vireo-node/hub/notify/event_json.h"
#include "tools/vireo-node/hub/notify/keys.h"

namespace vnode::hub {

namespace {

using nlohmann::json;

constexpr int kQos = 1;
constexpr size_t kMaxMessage = 4096;  // any message taken from the broker
constexpr size_t kMaxKeys = 64;       // keys in one command
constexpr int kMaxNode = 255;

// The library's global setup is not thread safe and must come before any client is made, so all
// bridges of the process share one run of it.
void MosquittoInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// MOSQ_ERR_ERRNO says only that errno holds the reason. The library's own texts end in a full
// stop, which is dropped because callers may go on with the sentence.
std::string Why(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  std::string why = mosquitto_strerror(rc);
  if (!why.empty() && why.back() == '.') why.pop_back();
  return why;
}

// Empty segments are kept, so "vireo//status" gives three parts with an empty host, which
// OnMessage then refuses. At the last segment slash is npos, and substr takes whatever is left.
std::vector<std::string> Split(const std::string& topic) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t slash = topic.find('/', at);
    parts.push_back(topic.substr(at, slash - at));
    if (slash == std::string::npos) return parts;
    at = slash + 1;
  }
}

// A node number as a topic has it: 1 to 255, no sign, no leading zero.
int NodeOfSegment(const std::string& s) {
  // At most three digits get as far as stoi, so it cannot overflow. "42" gives 42, while "007",
  // "256" and "+1" give 0, which callers take as no node.
  if (s.empty() || s.size() > 3 || s[0] == '0' || !std::all_of(s.begin(), s.end(), ::isdigit)) return 0;
  const int n = std::stoi(s);
  return n <= kMaxNode ? n : 0;
}

// A broker drops the older of two clients with the same id, so the random suffix keeps two bridges
// of one host name apart. The id is at most 6 + 40 + 1 + 8 = 55 characters.
std::string ClientId(const std::string& host) {
  std::random_device random;
  char suffix[9];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return "vireo-" + host.substr(0, 40) + "-" + suffix;
}

}  // namespace

// The text returned continues a sentence whose subject the caller supplies. The same check serves
// this hub's own name and the hosts in topics that come in, so a host that passes has no slash and
// "HOST/N" can be split again.
std::optional<std::string> CheckTopicSegment(const std::string& s) {
  if (s.empty()) return "must not be empty";
  if (s.size() > 64) return "must be at most 64 characters";
  const bool ok = std::all_of(s.begin(), s.end(),
                              [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
  if (!ok) return "may hold only letters, digits, '.', '-' and '_'";
  return std::nullopt;
}

// refusals_ comes after log_ in the class, so log_ is made when it is copied.
MqttBridge::MqttBridge(Hub& hub, MqttConfig config, LogFn log)
    : hub_(hub), config_(std::move(config)), log_(std::move(log)), refusals_(log_) {}

// The order matters. The listener is added before the nodes are read, so that a door starting in
// between is not missed, and the thread starts last, when callbacks, sinks and published_ are
// ready. If Configure fails, the half-built bridge is destroyed here; the destructor allows for
// that by testing sinkTarget_, loop_ and mosq_.
std::unique_ptr<MqttBridge> MqttBridge::Start(Hub& hub, MqttConfig config, LogFn log, std::string& why) {
  if (std::optional<std::string> bad = CheckTopicSegment(config.hostName)) {
    why = "the host name \"" + config.hostName + "\" " + *bad;
    return nullptr;
  }
  MosquittoInitOnce();
  std::unique_ptr<MqttBridge> bridge(new MqttBridge(hub, std::move(config), std::move(log)));
  if (!bridge->Configure(why)) return nullptr;
  {
    // This hub's nodes as they are now; events from here on keep them.
    hub.AddListener(bridge.get());
    std::lock_guard<std::mutex> lock(bridge->publish_);
    for (const Node& n : hub.Nodes()) {
      // OnEvent may have run since AddListener, and a state it has put there stays.
      if (!n.remote && n.state != Node::State::kEnded && !bridge->published_.count(n.number))
        bridge->published_[n.number] = JsonText(NodeToJson(n));
    }
  }
  bridge->sinkTarget_ = std::make_shared<SinkTarget>();
  bridge->sinkTarget_->bridge = bridge.get();
  // The function shares ownership of the target, so a copy still in use outlives the bridge
  // without harm. The target's mutex is held through the whole send, which makes the destructor
  // wait for a key that is on its way.
  hub.SetRemoteKeySink([target = bridge->sinkTarget_](const std::string& id, uint8_t ch, uint8_t scan, Source) {
    std::lock_guard<std::mutex> lock(target->m);
    return target->bridge && target->bridge->SendRemoteKey(id, ch, scan);
  });
  hub.SetRemoteAnswerSink([target = bridge->sinkTarget_](const std::string& id, Source) {
    std::lock_guard<std::mutex> lock(target->m);
    return target->bridge && target->bridge->SendRemoteAnswer(id);
  });
  bridge->loop_ = std::thread([b = bridge.get()] { b->Run(); });
  return bridge;
}

// Runs before the thread exists, and all of it has to precede the first connect; the last will,
// for one, travels in the connect packet. Each callback gets the bridge back as self, from the
// pointer given to mosquitto_new. On failure mosq_ is left for the destructor to free.
bool MqttBridge::Configure(std::string& why) {
  // The true asks for a clean session: the broker keeps no subscriptions for this client between
  // connections, so OnConnect has to subscribe every time.
  mosq_ = mosquitto_new(ClientId(config_.hostName).c_str(), true, this);
  if (!mosq_) {
    why = std::string("libmosquitto could not make a client: ") + std::strerror(errno);
    return false;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // A thread of ours runs the loop; publishes from other threads wake it.
  mosquitto_threaded_set(mosq_, true);
  int rc = MOSQ_ERR_SUCCESS;
  if (!config_.user.empty())
    rc = mosquitto_username_pw_set(mosq_, config_.user.c_str(),
                                   config_.password.empty() ? nullptr : config_.password.c_str());
  if (rc != MOSQ_ERR_SUCCESS) {
    why = "the broker's user name: " + Why(rc);
    return false;
  }
  if (config_.broker.Tls()) {
    // The broker's certificate is checked against the CA given or the
    // system's, and its name against the host in the URL.
    if (!config_.caFile.empty()) {
      rc = mosquitto_tls_set(mosq_, config_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        why = "cannot use " + config_.caFile + " as the broker's CA: " + Why(rc);
        return false;
      }
    } else {
      rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
      if (rc != MOSQ_ERR_SUCCESS) {
        why = "cannot use the system's CA certificates: " + Why(rc);
        return false;
      }
    }
    rc = mosquitto_tls_opts_set(mosq_, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, false);
    if (rc != MOSQ_ERR_SUCCESS) {
      why = "cannot set up TLS: " + Why(rc);
      return false;
    }
  }
  const std::string status = "vireo/" + config_.hostName + "/status";
  // Retained, so that a hub subscribing later learns it too; 7 is the length of "offline". A
  // broker discards the will on an orderly disconnect, which is why the destructor publishes the
  // same message itself.
  rc = mosquitto_will_set(mosq_, status.c_str(), 7, "offline", kQos, true);
  if (rc != MOSQ_ERR_SUCCESS) {
    why = "cannot set the last will: " + Why(rc);
    return false;
  }
  mosquitto_connect_callback_set(
      mosq_, [](mosquitto*, void* self, int code) { static_cast<MqttBridge*>(self)->OnConnect(code); });
  mosquitto_disconnect_callback_set(
      mosq_, [](mosquitto*, void* self, int code) { static_cast<MqttBridge*>(self)->OnDisconnect(code); });
  // libmosquitto says what OpenSSL found wrong only in its log.
  mosquitto_log_callback_set(mosq_, [](mosquitto*, void* self, int level, const char* text) {
    // The level is a bit mask. Only the newest error is kept, for Trouble to add to a TLS failure.
    if (!(level & MOSQ_LOG_ERR) || !text) return;
    auto* bridge = static_cast<MqttBridge*>(self);
    std::lock_guard<std::mutex> lock(bridge->m_);
    bridge->libraryError_ = text;
  });
  mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
    auto* bridge = static_cast<MqttBridge*>(self);
    {
      std::lock_guard<std::mutex> lock(bridge->m_);
      // At QoS 1 this callback means the broker has acknowledged the message. The ids matter only
      // to the destructor's wait; collected all the time, they would pile up for as long as the
      // bridge runs.
      if (bridge->stopping_) bridge->acked_.insert(mid);
    }
    bridge->wake_.notify_all();
  });
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<MqttBridge*>(self)->OnMessage(*message);
  });
  return true;
}

// The sinks and the listener come off first, while the bridge is still whole. stopping_ is set
// before the last messages are published, so that none of their acknowledgements is missed. The
// thread is joined before the remote nodes and the client go, because its callbacks use both.
MqttBridge::~MqttBridge() {
  // Without a target Configure failed and this bridge set no sinks, so there are none of its own
  // to clear.
  if (sinkTarget_) {
    hub_.SetRemoteKeySink(nullptr);
    hub_.SetRemoteAnswerSink(nullptr);
    std::lock_guard<std::mutex> lock(sinkTarget_->m);
    sinkTarget_->bridge = nullptr;
  }
  hub_.RemoveListener(this);
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
    // The one deadline bounds both the wait for acknowledgements below and the time Run goes on
    // serving the link.
    stopDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  }
  if (loop_.joinable()) {
    if (connected_) {
      // No hub speaks for these doors any more: nobody could answer them
      // through the broker.
      std::vector<int> mids;
      {
        std::lock_guard<std::mutex> lock(publish_);
        for (const auto& [node, state] : published_) {
          int mid = 0;
          // An empty retained message makes the broker forget the state kept for the topic. Only
          // messages libmosquitto accepted are waited for: two doors make three ids, with the
          // status.
          if (Publish(Topic(config_.hostName, node, "state"), "", true, &mid)) mids.push_back(mid);
        }
        int mid = 0;
        if (Publish("vireo/" + config_.hostName + "/status", "offline", true, &mid)) mids.push_back(mid);
      }
      // libmosquitto sends a QoS 1 message only while fewer than its limit
      // are unacknowledged, and a disconnect drops what still waits: the
      // broker is given until the deadline to acknowledge them all.
      std::unique_lock<std::mutex> lock(m_);
      wake_.wait_until(lock, stopDeadline_, [&] {
        return std::all_of(mids.begin(), mids.end(), [&](int mid) { return acked_.count(mid) > 0; }) || !connected_;
      });
    }
    // It wakes the loop, which lets go once the socket is closed.
    mosquitto_disconnect(mosq_);
    // The thread may be in Pause between two attempts rather than in the network loop, and this
    // ends that wait.
    wake_.notify_all();
    // From here no callback runs, so remoteNodes_ can be read below without its mutex.
    loop_.join();
  }
  // The other hubs' nodes go with the bridge that brought them.
  for (const std::string& id : remoteNodes_) hub_.RemoveRemote(id);
  if (mosq_) mosquitto_destroy(mosq_);
}

std::string MqttBridge::Topic(const std::string& host, int node, const char* leaf) const {
  return "vireo/" + host + "/node/" + std::to_string(node) + "/" + leaf;
}

// True means that libmosquitto took the message, not that the broker has it. mid, when given,
// receives the id that the publish callback later reports.
bool MqttBridge::Publish(const std::string& topic, const std::string& payload, bool retain, int* mid) {
  const int rc = mosquitto_publish(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.empty() ? nullptr : payload.data(), kQos, retain);
  return rc == MOSQ_ERR_SUCCESS;
}

// A broker that stays down gives the same line at every attempt, and it is logged once. OnConnect
// clears trouble_, so the same trouble after a good connection is said again. The log function is
// called with m_ released.
void MqttBridge::Say(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (line == trouble_) return;
    trouble_ = line;
  }
  log_("mqtt: " + line);
}

// The condition is tested before waiting, so a stop that came earlier ends the pause at once.
// Acknowledgements notify wake_ as well, and the condition keeps those from cutting the pause
// short.
bool MqttBridge::Pause(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(m_);
  return !wake_.wait_for(lock, pause, [this] { return stopping_; });
}

// Except after a refusal, the stored library error is cleared whatever rc is, so that an old
// reason is not shown with a later failure.
std::string MqttBridge::Trouble(int rc) {
  if (rc == MOSQ_ERR_CONN_REFUSED) return "it refused the connection (user name or password?)";
  std::lock_guard<std::mutex> lock(m_);
  std::string why = Why(rc);
  if (rc == MOSQ_ERR_TLS && !libraryError_.empty()) why += " (" + libraryError_ + ")";
  libraryError_.clear();
  return why;
}

// linked means that an attempt was started and mosquitto_loop has something to drive; connected_
// means that the broker has accepted the client. Each failure is reported and followed by a pause
// that doubles up to the maximum: with the default settings 1, 2, 4, 8, 16, 32 and then 60
// seconds.
void MqttBridge::Run() {
  const ServiceUrl& b = config_.broker;
  std::chrono::milliseconds pause = config_.reconnectMin;
  bool first = true, linked = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_);
      // Stopping: the last packets go out first, unless there is no link
      // to send them on or the broker does not take them in time.
      if (stopping_ && (!linked || mosquitto_socket(mosq_) < 0 || std::chrono::steady_clock::now() > stopDeadline_))
        break;
    }
    if (!linked) {
      // The first call stores host, port and keep-alive in the client, and the reconnect uses them
      // again.
      const int rc = first ? mosquitto_connect_async(mosq_, b.host.c_str(), b.port, config_.keepAliveSeconds)
                           : mosquitto_reconnect_async(mosq_);
      first = false;
      if (rc == MOSQ_ERR_SUCCESS) {
        linked = true;
        continue;
      }
      Say("cannot reach the broker at " + b.Origin() + ": " + Trouble(rc) + "; trying again");
    } else {
      // Waits up to a second for traffic, so on a quiet link the stop flag and the deadline are
      // still looked at about once a second.
      const int rc = mosquitto_loop(mosq_, 1000, 1);
      if (rc == MOSQ_ERR_SUCCESS) {
        // Only an accepted connection resets the pause. A broker that can be reached but refuses
        // the login would otherwise be tried at the shortest pause each time.
        if (connected_) pause = config_.reconnectMin;
        continue;
      }
      linked = false;
      connected_ = false;
      {
        std::lock_guard<std::mutex> lock(m_);
        // While stopping, the end of the link is expected and not reported as a loss.
        if (stopping_) break;
      }
      Say("lost the broker at " + b.Origin() + ": " + Trouble(rc) + "; trying again");
    }
    if (!Pause(pause)) break;
    pause = std::min(pause * 2, config_.reconnectMax);
  }
  connected_ = false;
}

// rc is the broker's answer, 0 for accepted. The rest is done at every connection, since the clean
// session has forgotten the subscriptions and the states may have changed meanwhile.
void MqttBridge::OnConnect(int rc) {
  if (rc != 0) {
    Say(std::string("the broker at ") + config_.broker.Origin() + " refused: " + mosquitto_connack_string(rc));
    return;
  }
  const std::string self = "vireo/" + config_.hostName;
  // Our own commands; everyone's states, events and whether they are up.
  char* topics[] = {const_cast<char*>("vireo/+/status"), const_cast<char*>("vireo/+/node/+/state"),
                    const_cast<char*>("vireo/+/node/+/event"), nullptr};
  const std::string commands = self + "/node/+/command";
  topics[3] = const_cast<char*>(commands.c_str());
  // The wildcards match this hub's own topics too. OnMessage ignores its own status and events,
  // and uses its own states to find stale ones.
  mosquitto_subscribe_multiple(mosq_, nullptr, 4, topics, kQos, 0, nullptr);
  Publish(self + "/status", "online", true);
  {
    // connected_ is set under the same lock as the republishing. An OnEvent that came before has
    // left its state in published_ and it goes out here; one that comes after sees connected_ and
    // publishes for itself. Setting it outside the lock could lose a change in between.
    std::lock_guard<std::mutex> lock(publish_);
    for (const auto& [node, state] : published_) Publish(Topic(config_.hostName, node, "state"), state, true);
    connected_ = true;
  }
  bool said;
  {
    std::lock_guard<std::mutex> lock(m_);
    said = !trouble_.empty();
    trouble_.clear();
  }
  log_(std::string("mqtt: ") + (said ? "connected again to " : "connected to ") + config_.broker.Origin() + " as " +
       config_.hostName);
}

void MqttBridge::OnDisconnect(int) { connected_ = false; }

void MqttBridge::OnEvent(const Event& event) {
  const Node& n = event.node;
  // The hub that owns such a node publishes it. Sending it from here would put it under this hub's
  // name, and perhaps over a node of its own with the same number.
  if (n.remote) return;
  const std::string state = JsonText(NodeToJson(n));
  const std::string what = JsonText(EventToJson(event, config_.links.For(n)));
  std::lock_guard<std::mutex> lock(publish_);
  // Ended: the event, then the state goes. Else the state first, so that
  // whoever reacts to the event finds the node as the event left it.
  if (event.kind == Event::Kind::kDoorEnded || n.state == Node::State::kEnded) {
    published_.erase(n.number);
    // A door that ended without a link leaves its retained state on the broker. OnOwnRetainedState
    // clears that after the reconnect, as the number is no longer in published_.
    if (!connected_) return;
    Publish(Topic(config_.hostName, n.number, "event"), what, false);
    Publish(Topic(config_.hostName, n.number, "state"), "", true);
    return;
  }
  published_[n.number] = state;
  // Disconnected, nothing is queued: the reconnect republishes the states,
  // and events of the meantime are gone.
  if (!connected_) return;
  Publish(Topic(config_.hostName, n.number, "state"), state, true);
  Publish(Topic(config_.hostName, n.number, "event"), what, false);
}

// Other clients decide how many bad messages arrive, so refusals pass the limiter, while the lines
// of Say do not.
void MqttBridge::Refuse(const std::string& topic, const std::string& why) {
  refusals_("mqtt: refused the message on " + topic + ": " + why);
}

void MqttBridge::OnMessage(const mosquitto_message& message) {
  if (!message.topic) return;
  const std::string topic = message.topic;
  // The size is checked before the payload is copied.
  if (message.payloadlen < 0 || static_cast<size_t>(message.payloadlen) > kMaxMessage) {
    Refuse(topic, "larger than " + std::to_string(kMaxMessage) + " bytes");
    return;
  }
  const std::string payload(static_cast<const char*>(message.payload), static_cast<size_t>(message.payloadlen));
  const std::vector<std::string> parts = Split(topic);
  if (parts.size() < 3 || parts[0] != "vireo" || CheckTopicSegment(parts[1])) {
    Refuse(topic, "not a topic of a hub");
    return;
  }
  const std::string& host = parts[1];
  const bool self = host == config_.hostName;
  if (parts.size() == 3 && parts[2] == "status") {
    if (!self) OnRemoteStatus(host, payload);
    return;
  }
  // "vireo/den/node/3/state" has five parts and gives node 3. Any other shape gives 0 and is
  // refused, so parts[4] exists below.
  const int node = parts.size() == 5 && parts[2] == "node" ? NodeOfSegment(parts[3]) : 0;
  if (node == 0) {
    Refuse(topic, "not a topic of a hub's node");
    return;
  }
  const std::string& leaf = parts[4];
  if (leaf == "command") {
    if (self) OnCommand(node, payload);
  } else if (leaf == "state") {
    if (self) {
      OnOwnRetainedState(node, payload);
    } else {
      OnRemoteState(host, node, payload);
    }
  } else if (leaf == "event") {
    if (!self) OnRemoteEvent(host, node, payload);
  } else {
    Refuse(topic, "not a topic of a hub's node");
  }
}

void MqttBridge::OnCommand(int node, const std::string& payload) {
  const std::string topic = Topic(config_.hostName, node, "command");
  // With false as the third argument a syntax error gives a discarded value instead of an
  // exception, which would otherwise have to pass through the C library that called us.
  const json j = json::parse(payload, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.size() != 1) {
    Refuse(topic, "not a JSON object with one of \"answer\", \"keys\" or \"chat\"");
    return;
  }
  const std::string id = std::to_string(node);
  const std::optional<Node> here = hub_.NodeById(id);
  // A bare number is the id of a node here, as "3"; another hub's node is "den/3". The check for
  // remote keeps a command from being passed on to a third hub.
  if (!here || here->remote || here->state == Node::State::kEnded) {
    Refuse(topic, "node " + id + " has no door running here");
    return;
  }
  if (auto it = j.find("answer"); it != j.end()) {
    if (!it->is_boolean() || !it->get<bool>()) {
      Refuse(topic, "\"answer\" must be true");
      return;
    }
    if (!hub_.Answer(id, Source::kMqtt)) Refuse(topic, "node " + id + " is not paging");
    return;
  }
  if (auto it = j.find("keys"); it != j.end()) {
    if (!it->is_array() || it->empty() || it->size() > kMaxKeys) {
      Refuse(topic, "\"keys\" must be a list of 1 to " + std::to_string(kMaxKeys) + " keys");
      return;
    }
    // All names are turned into keys before the first is sent, so one unknown name means the door
    // gets none of them. If the node stops taking keys midway, those already sent stay sent.
    std::vector<LocalKey> keys;
    for (const json& k : *it) {
      std::optional<LocalKey> key = k.is_string() ? KeyFromName(k.get<std::string>()) : std::nullopt;
      if (!key) {
        Refuse(topic, "a key the hub does not send: " + JsonText(k).substr(0, 40));
        return;
      }
      keys.push_back(*key);
    }
    for (const LocalKey& key : keys) {
      if (!hub_.SendKey(id, key.ch, key.scan, Source::kMqtt)) {
        Refuse(topic, "node " + id + " took no keys");
        return;
      }
    }
    return;
  }
  if (auto it = j.find("chat"); it != j.end()) {
    // Characters, not bytes: the line's length at the door.
    const auto chars = [](const std::string& s) {
      // Counts every byte except UTF-8 continuation bytes, which have 10 as their top bits. "é" is
      // C3 A9: C3 counts, A9 does not, which makes one character.
      return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    // The type has to be tested first, because get_ref throws on a value that is not a string.
    if (!it->is_string() || it->get_ref<const std::string&>().empty() ||
        !PlainText(it->get_ref<const std::string&>(), kMaxMessage) ||
        static_cast<size_t>(chars(it->get_ref<const std::string&>())) > kMaxChatLine) {
      Refuse(topic, "\"chat\" must be one line of text of at most " + std::to_string(kMaxChatLine) + " characters");
      return;
    }
    if (!hub_.SendChatLine(id, it->get<std::string>(), Source::kMqtt)) Refuse(topic, "node " + id + " took no chat");
    return;
  }
  Refuse(topic, "not a JSON object with one of \"answer\", \"keys\" or \"chat\"");
}

void MqttBridge::OnOwnRetainedState(int node, const std::string& payload) {
  // Our own clearing comes back as an empty message through the subscription. Answering it with
  // another would go on without end.
  if (payload.empty()) return;
  std::lock_guard<std::mutex> lock(publish_);
  // The broker still holds what an earlier run of this hub left (it was
  // killed): a door that is not here any more.
  if (!published_.count(node) && connected_) Publish(Topic(config_.hostName, node, "state"), "", true);
}

// An empty status counts as "offline". The ids are collected under remote_ and the Hub is called
// after its release, since the Hub's sinks take remote_ too, in CommandTopic. "online" only lifts
// the ban; the nodes return with their next states.
void MqttBridge::OnRemoteStatus(const std::string& host, const std::string& payload) {
  std::vector<std::string> gone;
  {
    std::lock_guard<std::mutex> lock(remote_);
    if (payload == "online") {
      offlineHosts_.erase(host);
      return;
    }
    if (payload != "offline" && !payload.empty()) {
      Refuse("vireo/" + host + "/status", "neither \"online\" nor \"offline\"");
      return;
    }
    offlineHosts_.insert(host);
    // The slash keeps "den" from matching the nodes of "den2".
    const std::string prefix = host + "/";
    for (auto it = remoteNodes_.begin(); it != remoteNodes_.end();) {
      if (it->compare(0, prefix.size(), prefix) == 0) {
        gone.push_back(*it);
        it = remoteNodes_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::string& id : gone) hub_.RemoveRemote(id);
}

void MqttBridge::OnRemoteState(const std::string& host, int node, const std::string& payload) {
  const std::string id = host + "/" + std::to_string(node);
  const std::string topic = Topic(host, node, "state");
  if (payload.empty()) {
    bool known;
    {
      std::lock_guard<std::mutex> lock(remote_);
      // Only a node this bridge has added is removed from the Hub; an empty state for an unknown
      // one is ignored.
      known = remoteNodes_.erase(id) > 0;
    }
    if (known) hub_.RemoveRemote(id);
    return;
  }
  std::string why;
  const json j = json::parse(payload, nullptr, false);
  std::optional<Node> n = j.is_discarded() ? std::nullopt : NodeFromJson(j, why);
  if (!n) {
    Refuse(topic, j.is_discarded() ? "not JSON" : why);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(remote_);
    // A hub the broker said is gone leaves retained states behind.
    if (offlineHosts_.count(host)) return;
    // The limit holds for new ids only, so nodes already kept go on being updated when it is
    // reached.
    if (!remoteNodes_.count(id) && remoteNodes_.size() >= config_.maxRemoteNodes) {
      Refuse(topic, "this hub keeps at most " + std::to_string(config_.maxRemoteNodes) + " other hubs' nodes");
      return;
    }
    remoteNodes_.insert(id);
  }
  // The topic decides whose node this is. Whatever the payload says about id, host or number is
  // overwritten, so it cannot pass for another node.
  n->id = id;
  n->host = host;
  n->number = node;
  n->remote = true;
  hub_.UpsertRemote(*n);
}

void MqttBridge::OnRemoteEvent(const std::string& host, int node, const std::string& payload) {
  const std::string id = host + "/" + std::to_string(node);
  const std::string topic = Topic(host, node, "event");
  std::string why;
  const json j = json::parse(payload, nullptr, false);
  std::optional<Event> e = j.is_discarded() ? std::nullopt : EventFromJson(j, why);
  if (!e) {
    Refuse(topic, j.is_discarded() ? "not JSON" : why);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(remote_);
    if (offlineHosts_.count(host)) return;
    // Events of a node whose state has not come (or has gone) are news of
    // nothing the hub shows.
    if (!remoteNodes_.count(id)) return;
  }
  // As with a state, the identity comes from the topic and not from the payload.
  e->node.id = id;
  e->node.host = host;
  e->node.number = node;
  e->node.remote = true;
  hub_.RemoteEvent(*e);
}

// The command topic of another hub's node the bridge knows of.
std::optional<std::string> MqttBridge::CommandTopic(const std::string& nodeId) {
  // "den/12" gives host "den" and node 12. An id without a slash is not another hub's node.
  const size_t slash = nodeId.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string host = nodeId.substr(0, slash);
  const int node = NodeOfSegment(nodeId.substr(slash + 1));
  {
    std::lock_guard<std::mutex> lock(remote_);
    if (!remoteNodes_.count(nodeId)) return std::nullopt;
  }
  // A key pressed while there is no link is refused now rather than left to arrive late.
  if (node == 0 || !connected_) return std::nullopt;
  return Topic(host, node, "command");
}

bool MqttBridge::SendRemoteKey(const std::string& nodeId, uint8_t ch, uint8_t scan) {
  const std::optional<std::string> topic = CommandTopic(nodeId);
  const std::optional<std::string> name = NameOfKey({ch, scan});
  if (!topic || !name) return false;
  // Not retained, or the broker would hand the old key to the other hub again each time it
  // subscribes.
  return Publish(*topic, JsonText(json{{"keys", json::array({*name})}}), false);
}

bool MqttBridge::SendRemoteAnswer(const std::string& nodeId) {
  const std::optional<std::string> topic = CommandTopic(nodeId);
  // True says only that the request was handed over; whether the node is paging is for its own hub
  // to decide.
  return topic && Publish(*topic, JsonText(json{{"answer", true}}), false);
}

}  // namespace vnode::hub
