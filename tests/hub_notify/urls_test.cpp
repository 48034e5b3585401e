// The addresses serve's notification options take, and the answer link.
#include <gtest/gtest.h>

#include "tools/vireo-node/hub/notify/urls.h"

namespace {

using vnode::hub::AnswerLinks;
using vnode::hub::Node;
using vnode::hub::ParseHttpUrl;
using vnode::hub::ParseMqttUrl;

TEST(HubUrls, HttpAddressesAreReadIntoTheirParts) {
  struct Case {
    const char* text;
    const char* scheme;
    // An IPv6 host is kept without its brackets; Origin() puts them back.
    const char* host;
    int port;
    // As written: empty when the address ends at the host, / when it ends with a slash.
    const char* path;
    const char* query;
    bool loopback;
    // Scheme, host and a port that is not the scheme's default: 443 is left out for https, 8081 is
    // kept for http. Path and query stay out, and with them a key in the query.
    const char* origin;
  } cases[] = {
      {"https://ntfy.sh/mytopic", "https", "ntfy.sh", 443, "/mytopic", "", false, "https://ntfy.sh"},
      {"HTTP://127.0.0.1:8081/hook?key=s3cret", "http", "127.0.0.1", 8081, "/hook", "key=s3cret", true,
       "http://127.0.0.1:8081"},
      {"http://localhost", "http", "localhost", 80, "", "", true, "http://localhost"},
      {"http://[::1]:9000/x", "http", "::1", 9000, "/x", "", true, "http://[::1]:9000"},
      {"https://hooks.example.org:8443/a/b/c", "https", "hooks.example.org", 8443, "/a/b/c", "", false,
       "https://hooks.example.org:8443"},
      {"http://127.1.2.3/", "http", "127.1.2.3", 80, "/", "", true, "http://127.1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    std::optional<vnode::hub::ServiceUrl> u = ParseHttpUrl(c.text, why);
    ASSERT_TRUE(u) << why;
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->query, c.query);
    EXPECT_EQ(u->Loopback(), c.loopback);
    EXPECT_EQ(u->Origin(), c.origin);
  }
}

TEST(HubUrls, AddressesThatWillNotDoAreRefusedWithAReason) {
  // In turn: no scheme or one that is not http or https, no host, a user and password, a port that
  // is empty or outside 1 to 65535, a fragment, spaces and line ends, broken IPv6 brackets, and
  // control or non-ASCII bytes in the host.
  for (const char* bad :
       {"", "ntfy.sh/topic", "ftp://host/x", "file:///etc/passwd", "https://", "https://:80/",
        "https://user:pw@ntfy.sh/t", "https://ntfy.sh:0/t", "https://ntfy.sh:65536/t", "https://ntfy.sh:/t",
        "https://ntfy.sh/t#frag", "https://ntfy sh/t", "https://ntfy.sh/t\r\nX: y", "https://[::1/t",
        "https://[nothex]/t", "https://bad_\x01host/", "https://h\xC3\xA9.org/"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    std::string why;
    EXPECT_FALSE(ParseHttpUrl(bad, why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(HubUrls, BrokersAreAHostAndAPort) {
  std::string why;
  auto plain = ParseMqttUrl("mqtt://broker.lan", why);
  ASSERT_TRUE(plain) << why;
  EXPECT_EQ(plain->port, 1883);
  EXPECT_FALSE(plain->Tls());
  auto tls = ParseMqttUrl("mqtts://broker.lan:18883/", why);
  ASSERT_TRUE(tls) << why;
  EXPECT_EQ(tls->port, 18883);
  EXPECT_TRUE(tls->Tls());
  // A lone slash after the port is dropped here, while ParseHttpUrl keeps it.
  EXPECT_EQ(tls->path, "");
  // A broker address has no room for a path, a query or a login, and its scheme is mqtt or mqtts.
  for (const char* bad :
       {"tcp://broker", "mqtt://broker/vireo", "mqtt://broker?x=1", "mqtt://u:p@broker", "http://broker"}) {
    EXPECT_FALSE(ParseMqttUrl(bad, why)) << bad;
  }
}

TEST(HubUrls, TheAnswerLinkIsTheNodeView) {
  struct Case {
    const char* publicUrl;
    const char* web;
    bool tls;
    const char* link;
  } cases[] = {
      {"", "127.0.0.1:8080", false, "http://127.0.0.1:8080/node/3"},
      {"", "127.0.0.1:8443", true, "https://127.0.0.1:8443/node/3"},
      {"", "[::1]:8080", false, "http://[::1]:8080/node/3"},
      {"https://bbs.example.org/vireo/", "127.0.0.1:8080", false, "https://bbs.example.org/vireo/node/3"},
      {"https://bbs.example.org", "0.0.0.0:8080", true, "https://bbs.example.org/node/3"},
  };
  Node n;
  n.id = "3";
  n.number = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.publicUrl) + " " + c.web);
    std::string why;
    std::optional<AnswerLinks> links = AnswerLinks::Make(c.publicUrl, c.web, c.tls, why);
    ASSERT_TRUE(links) << why;
    EXPECT_EQ(links->For(n), c.link);
  }
  // Bound to every address: the machine's own name is what a phone can use.
  std::string why;
  std::optional<AnswerLinks> any = AnswerLinks::Make("", "0.0.0.0:8080", false, why);
  ASSERT_TRUE(any) << why;
  EXPECT_EQ(any->For(n), "http://" + vnode::hub::MachineHostName() + ":8080/node/3");
  // Another hub's node: that hub links to it.
  n.remote = true;
  EXPECT_EQ(any->For(n), "");
  // The node's path cannot be put after a query.
  EXPECT_FALSE(AnswerLinks::Make("https://bbs.example.org/?x=1", "127.0.0.1:8080", false, why));
  // The port has to be a number; a service name is refused.
  EXPECT_FALSE(AnswerLinks::Make("", "127.0.0.1:http", false, why));
}

}  // namespace
