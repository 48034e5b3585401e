// A mosquitto broker of the test's own on a free loopback port, with a
// configuration file in a temporary folder, stopped with the test; and a
// plain MQTT client to look at what the hubs publish and to send them
// what a stranger on the broker could.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

struct mosquitto;

namespace hub_test {

// The broker's program, or "" when it is not installed.
std::string MosquittoProgram();

class Broker {
 public:
  // extraConfig goes into the configuration file after the listener's
  // lines (a TLS listener of its own, say); port 0 takes a free one.
  explicit Broker(const std::string& extraConfig = "", int port = 0);
  ~Broker();
  bool Up() const { return up_; }
  int Port() const { return port_; }
  std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  const std::string& Dir() const { return dir_; }
  std::string Log();  // what the broker said

 private:
  std::string dir_;
  int port_ = 0;
  bool up_ = false;
  std::unique_ptr<test_support::Process> process_;
};

struct Message {
  std::string topic, payload;
  bool retained = false;
};

class Client {
 public:
  explicit Client(int port);  // connects, waits for the connection
  ~Client();
  bool Connected() const;
  // Returns once the broker has the subscription.
  void Subscribe(const std::string& filter);
  void Publish(const std::string& topic, const std::string& payload, bool retain = false);
  std::vector<Message> Messages() const;
  // The last message on topic, if any came.
  std::optional<Message> Last(const std::string& topic) const;
  void Forget();  // the messages so far

 private:
  mosquitto* mosq_ = nullptr;
  mutable std::mutex m_;
  std::vector<Message> messages_;
  bool connected_ = false;
  std::set<int> acked_;
};

// A port on 127.0.0.1 nobody listens on now.
int FreePort();

}  // namespace hub_test
