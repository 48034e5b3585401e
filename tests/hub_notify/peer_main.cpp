// Another hub on the broker, as a process of its own that a test can kill
// outright: hub_notify_peer PORT HOST NODE starts a bridge for HOST with a
// waiting door on NODE, says "up" once it is on the broker, and runs until
// it is killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/hub_notify/fake_hub.h"
#include "tests/support/wait_until.h"
#include "tools/vireo-node/hub/notify/mqtt_bridge.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int port = std::stoi(argv[1]);
  const std::string host = argv[2];
  const int node = std::stoi(argv[3]);
  hub_test::FakeHub hub;
  hub.SetNode(hub_test::LocalNode(node, vnode::hub::Node::State::kWaiting, host));
  vnode::hub::MqttConfig config;
  std::string why;
  config.broker = *vnode::hub::ParseMqttUrl("mqtt://127.0.0.1:" + std::to_string(port), why);
  config.hostName = host;
  config.reconnectMin = std::chrono::milliseconds(50);
  config.reconnectMax = std::chrono::milliseconds(200);
  auto bridge = vnode::hub::MqttBridge::Start(hub, config, vnode::hub::StderrLog(), why);
  if (!bridge) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  if (!test_support::WaitUntil([&] { return bridge->Connected(); })) return 1;
  std::printf("up\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
