// serve's notification options, checked before anything starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/hub_notify/fake_hub.h"
#include "tests/support/temp_dir.h"
#include "tools/vireo-node/hub/notify/notifiers.h"

namespace {

using vnode::hub::NotifyOptions;

// mkstemp fills in the X's in place, so t ends up holding the real path. The mode is set by chmod
// after the write, so the umask has no say in it. The caller unlinks the file.
std::string SecretFile(const std::string& content, mode_t mode) {
  std::string t = test_support::TempRoot() + "/vireo-secret-XXXXXX";
  const int fd = ::mkstemp(t.data());
  (void)!::write(fd, content.data(), content.size());
  ::close(fd);
  ::chmod(t.c_str(), mode);
  return t;
}

TEST(HubNotifyOptions, WhatWillNotWorkIsRefusedWithOneLine) {
  const std::string token = SecretFile("tk_secret42\n", 0600);
  // Same content as token, so the mode alone makes the difference: 0644 gives group and others
  // read access.
  const std::string open = SecretFile("tk_secret42\n", 0644);
  struct Case {
    const char* what;
    // Changes default options, setting just what the case needs. Setters that name a file capture
    // the strings above by reference.
    std::function<void(NotifyOptions&)> set;
    const char* error;
  } cases[] = {
      {"a token without ntfy", [&](NotifyOptions& o) { o.notifyTokenFile = token; },
       "--notify-token-file is for --notify, which is not given"},
      {"a broker's user without a broker", [](NotifyOptions& o) { o.mqttUser = "hub"; },
       "--mqtt-user is for --mqtt, which is not given"},
      {"a CA without a broker", [](NotifyOptions& o) { o.mqttCaFile = "/etc/ssl/ca.pem"; },
       "--mqtt-ca is for --mqtt, which is not given"},
      {"no topic", [](NotifyOptions& o) { o.notifyUrl = "https://ntfy.sh/"; }, "names no topic"},
      {"a bad topic", [](NotifyOptions& o) { o.notifyUrl = "https://ntfy.sh/my.topic"; },
       "has a topic ntfy does not take"},
      {"a token in clear to another machine",
       [&](NotifyOptions& o) {
         // Not a loopback host, so plain http is refused once a token goes with it. The message
         // names scheme and host but not the path /pages.
         o.notifyUrl = "http://ntfy.example.org/pages";
         o.notifyTokenFile = token;
       },
       "the token is sent only over https (or to this machine); http://ntfy.example.org is neither"},
      {"a token others may read",
       [&](NotifyOptions& o) {
         // https here, so the clear-text rule is met and the refusal has to come from the file's
         // mode.
         o.notifyUrl = "https://ntfy.sh/pages";
         o.notifyTokenFile = open;
       },
       "may be read or written by others (mode 0644); chmod 600 it"},
      {"a password in clear to another machine",
       [&](NotifyOptions& o) {
         o.mqttUrl = "mqtt://broker.example.org";
         o.mqttUser = "hub";
         o.mqttPasswordFile = token;
       },
       "the password is sent only over mqtts:// (or to this machine); mqtt://broker.example.org is neither"},
      {"a password without a user",
       [&](NotifyOptions& o) {
         o.mqttUrl = "mqtts://broker.example.org";
         o.mqttPasswordFile = token;
       },
       "--mqtt-password-file needs --mqtt-user"},
      {"a CA for a plain broker",
       [](NotifyOptions& o) {
         o.mqttUrl = "mqtt://127.0.0.1";
         o.mqttCaFile = "/etc/ssl/ca.pem";
       },
       "--mqtt-ca is for an mqtts:// broker"},
      {"a host name with a wildcard",
       [](NotifyOptions& o) {
         o.mqttUrl = "mqtt://127.0.0.1";
         // The host name becomes one level of the MQTT topics, where / separates levels and +
         // matches any one level.
         o.mqttHostName = "bbs/+";
       },
       "--mqtt-host-name: it may hold only letters, digits"},
      {"a CA file that is not there",
       [](NotifyOptions& o) {
         o.mqttUrl = "mqtts://127.0.0.1";
         o.mqttCaFile = "/nonexistent/ca.pem";
       },
       "--mqtt: cannot use /nonexistent/ca.pem as the broker's CA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh hub for each case, so the listener count below belongs to this case alone.
    hub_test::FakeHub hub;
    NotifyOptions o;
    c.set(o);
    std::string error;
    std::vector<std::string> log;
    EXPECT_FALSE(vnode::hub::StartNotifiers(
        hub, o, [&](const std::string& line) { log.push_back(line); }, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The token files are real and hold this text; a message may name the file but not quote it.
    EXPECT_EQ(error.find("tk_secret42"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A refused start leaves nothing registered on the hub.
    EXPECT_EQ(hub.ListenerCount(), 0u);
  }
  ::unlink(token.c_str());
  ::unlink(open.c_str());
}

// Default options are no error: the result is an object with neither an HTTP nor an MQTT part,
// which a caller can tell from a refusal.
TEST(HubNotifyOptions, NoneAskedForStartsNothing) {
  hub_test::FakeHub hub;
  std::string error;
  auto n = vnode::hub::StartNotifiers(hub, NotifyOptions{}, error);
  ASSERT_TRUE(n) << error;
  EXPECT_FALSE(n->Http());
  EXPECT_FALSE(n->Mqtt());
  EXPECT_EQ(hub.ListenerCount(), 0u);
}

}  // namespace
