// The keys a broker's command may type at a door, by name.
#include <gtest/gtest.h>

#include "platform/screen/scan_codes.h"
#include "platform/screen/screen.h"
#include "tools/vireo-node/hub/notify/keys.h"

namespace {

using vnode::hub::KeyFromName;
using vnode::hub::LocalKey;
using vnode::hub::NameOfKey;

struct Named {
  const char* name;
  uint8_t ch, scan;
};

// The sysop's keys as the door's key table has them, and the line's two.
constexpr Named kKeys[] = {
    {"Enter", 13, 28},
    {"BS", 8, 14},
    {"F1", 0, 59},
    {"F10", 0, 68},
    {"Up", 0, 72},
    {"Down", 0, 80},
    {"Left", 0, 75},
    {"Right", 0, 77},
    {"Home", 0, 71},
    {"End", 0, 79},
    {"PgUp", 0, 73},
    {"PgDn", 0, 81},
    {"Shift-F1", 0, 84},
    {"Shift-F10", 0, 93},
    {"Ctrl-F1", 0, 94},
    {"Ctrl-F10", 0, 103},
    {"Alt-A", 0, 30},
    {"Alt-S", 0, 31},
    {"Alt-F", 0, 33},
    {"Alt-C", 0, 46},
    {"Alt-Q", 0, 16},
    {"Alt-H", 0, 35},
    {"Alt-X", 0, 45},
    {"a", 'a', 30},
    {"Z", 'Z', 44},
    {" ", ' ', 57},
    {"~", '~', 41},
    {"\xC3\x87", 0x80, 0},
    {"\xE2\x96\x91", 0xB0, 0},
};

TEST(HubKeys, NamesAreTheDoorsKeys) {
  for (const Named& k : kKeys) {
    SCOPED_TRACE(k.name);
    std::optional<LocalKey> key = KeyFromName(k.name);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ch, k.ch);
    EXPECT_EQ(key->scan, k.scan);
    EXPECT_EQ(NameOfKey(*key), k.name);
  }
}

TEST(HubKeys, EverythingElseIsRefused) {
  for (const char* name : {"",
                           "ab",
                           "enter",
                           "ENTER",
                           "Esc",
                           "Tab",
                           "Del",
                           "F2",
                           "F11",
                           "Alt-Z",
                           "Alt-1",
                           "Ctrl-C",
                           "\x01",
                           "\x1B",
                           "\x7F",
                           "\t",
                           "\n",
                           "\xC2\x80" /* a C1 control */,
                           "\xC3" /* cut */,
                           "\xC0\xA0" /* overlong */,
                           "\xE2\x82\xAC" /* the euro: not in code page 437 */,
                           "Shift-F11",
                           "Ctrl-F0"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    EXPECT_FALSE(KeyFromName(name));
  }
}

TEST(HubKeys, EveryPrintableByteGoesAndComesBack) {
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x7F) continue;
    SCOPED_TRACE(b);
    const auto ch = static_cast<uint8_t>(b);
    std::optional<std::string> name = NameOfKey({ch, pc::screen::PrintableScan(ch)});
    ASSERT_TRUE(name);
    std::optional<LocalKey> back = KeyFromName(*name);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ch, ch);
  }
  // Controls and the unnamed extended keys have no name to travel by.
  for (LocalKey k : {LocalKey{1, 0}, LocalKey{27, 1}, LocalKey{0x7F, 0}, LocalKey{0, 60}, LocalKey{0, 0}}) {
    EXPECT_FALSE(NameOfKey(k)) << int(k.ch) << "/" << int(k.scan);
  }
}

}  // namespace
