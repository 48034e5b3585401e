/*
 * Runs a mosquitto process for a test and connects MQTT clients that record what the broker
 * delivers. The Broker writes its configuration, starts the program and waits until the port
 * accepts; without the program it stays down, so a test has to ask Up() before it relies on it. A
 * Client's callbacks run on the library's network thread and fill its fields under m_, from which
 * the test's thread takes copies. Subscribe waits for the broker's acknowledgement, so a message
 * published after it returns is not missed.
 */
#include "tests/hub_notify/broker.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "platform/posix/fd.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace hub_test {

namespace {

// One connection attempt. A closed loopback port refuses at once, so this can be polled.
bool Accepts(int port) {
  pc::posix::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace

std::string MosquittoProgram() {
  // The first executable in this order wins; PATH is not searched.
  for (const char* p : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

int FreePort() {
  pc::posix::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The address holds port 0, so bind lets the kernel choose and getsockname then reads the
  // choice. The order matters.
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  return ntohs(a.sin_port);
}

Broker::Broker(const std::string& extraConfig, int port) {
  const std::string program = MosquittoProgram();
  if (program.empty()) return;
  dir_ = test_support::MakeTempDir("vireo-broker");
  // A free port is free only until someone else takes it: a test beside
  // this one may, between the look and the broker's bind. Another is tried.
  for (int tries = port ? 1 : 5; tries > 0 && !up_; --tries) Launch(program, extraConfig, port ? port : FreePort());
}

void Broker::Launch(const std::string& program, const std::string& extraConfig, int port) {
  // An earlier try may have left its process, which has to go before its configuration is
  // overwritten.
  if (process_) process_->Kill();
  port_ = port;
  {
    // The block closes the stream, so the file is complete on disk before the broker reads it.
    std::ofstream conf(dir_ + "/mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous true\n"
         << "persistence false\n"
         << "log_dest stderr\n"
         << "log_type error\nlog_type warning\nlog_type notice\n"
         << extraConfig;
  }
  test_support::ProcessOptions o;
  o.argv = {program, "-c", dir_ + "/mosquitto.conf"};
  o.env = test_support::ProgramEnvironment({});
  o.err = test_support::Stream::Collect();
  o.out = test_support::Stream::Collect();
  process_ = std::make_unique<test_support::Process>(o);
  // The wait also ends when the process dies, for instance because the port was taken. Running()
  // is asked again since the connection may have reached another program on that port.
  up_ = test_support::WaitUntil([&] { return Accepts(port_) || !process_->Running(); }) && process_->Running();
}

Broker::~Broker() {
  // The broker is stopped before its folder is removed.
  if (process_) process_->Kill();
  if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
}

std::string Broker::Log() { return process_ ? process_->Output() : ""; }

Client::Client(int port) {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
  // With a null id the library makes one up, which needs the clean session. The last argument
  // comes back to the callbacks as self, since lambdas passed as C functions can capture nothing.
  mosq_ = mosquitto_new(nullptr, true, this);
  mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
    auto* c = static_cast<Client*>(self);
    std::lock_guard<std::mutex> lock(c->m_);
    c->connected_ = rc == 0;
  });
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
    auto* c = static_cast<Client*>(self);
    std::lock_guard<std::mutex> lock(c->m_);
    // The payload is copied by its length, as it may hold zero bytes and belongs to the library
    // once the callback returns.
    c->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
  });
  mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int mid, int, const int*) {
    auto* c = static_cast<Client*>(self);
    std::lock_guard<std::mutex> lock(c->m_);
    c->acked_.insert(mid);
  });
  // The callbacks are set before this, so the connection's result cannot arrive unheard.
  mosquitto_connect(mosq_, "127.0.0.1", port, 30);
  mosquitto_loop_start(mosq_);
  test_support::WaitUntil([&] { return Connected(); });
}

Client::~Client() {
  // Disconnecting comes first because the unforced stop waits for the network thread to end by
  // itself; only then may the handle be freed.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

bool Client::Connected() const {
  std::lock_guard<std::mutex> lock(m_);
  return connected_;
}

void Client::Subscribe(const std::string& filter) {
  int mid = 0;
  mosquitto_subscribe(mosq_, &mid, filter.c_str(), 1);
  // Ids stay in acked_, so an acknowledgement that came before the wait began still counts.
  test_support::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(m_);
    return acked_.count(mid) > 0;
  });
}

void Client::Publish(const std::string& topic, const std::string& payload, bool retain) {
  // Sent with QoS 1 but not waited for: whoever looks for the message has to poll.
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

std::vector<Message> Client::Messages() const {
  std::lock_guard<std::mutex> lock(m_);
  return messages_;
}

std::optional<Message> Client::Last(const std::string& topic) const {
  std::lock_guard<std::mutex> lock(m_);
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
    if (it->topic == topic) return *it;
  }
  return std::nullopt;
}

void Client::Forget() {
  std::lock_guard<std::mutex> lock(m_);
  messages_.clear();
}

}  // namespace hub_test
