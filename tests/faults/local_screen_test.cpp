// What a caller types reaches the sysop's terminal only as the glyphs of
// its characters: the door mirrors the caller on the local screen's video
// memory, and the renderer draws cells, never the caller's bytes. Control
// bytes, ESC, the C1 range 0x80 to 0x9F (which an 8-bit terminal reads as
// controls) and every other byte show as the character set's pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen/screen.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/door_run.h"
#include "tests/e2e/harness.h"
#include "tests/faults/faults.h"

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// No cell, whatever byte it holds, is drawn as a control character.
TEST(LocalScreen, EveryCellIsDrawnAsAPicture) {
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(IsControl(pc::screen::Cp437ToUnicode(static_cast<uint8_t>(b)))) << b;
}

TEST(LocalScreen, CallersBytesReachTheSysopAsGlyphs) {
  e2e::Node node({"--local", "0"});
  faults::RawPeer peer;
  e2e::DoorOptions o;
  o.env = {"VIREO_COM1=" + peer.Setting(false)};
  e2e::Door door(node, o);
  ASSERT_TRUE(peer.Accept()) << door.Stderr();
  peer.StartReading();
  ASSERT_TRUE(peer.WaitFor(e2e::CursorTo(18, 54)));
  door.SysopKeys(e2e::key::kF1);
  ASSERT_TRUE(peer.WaitFor("This is Sysop, How can I help you?"));

  // Every byte the chat echoes (32 to 255) in lines of 64, each ended with
  // Enter, and the control bytes between them, which the chat ignores. DEL
  // is the Backspace key of most terminals: it erases the byte before it.
  std::vector<std::string> expected;
  for (int first = 0x20; first < 0x100; first += 64) {
    std::string line;
    std::vector<std::string> cells;
    for (int b = first; b < first + 64 && b < 0x100; ++b) {
      line += static_cast<char>(b);
      if (b == 0x7F) cells.pop_back();
      else cells.push_back(pc::screen::Cp437ToUtf8(static_cast<uint8_t>(b)));
    }
    std::string glyphs;
    for (const std::string& c : cells) glyphs += c;
    while (!glyphs.empty() && glyphs.back() == ' ') glyphs.pop_back();
    peer.Send(std::string("\x07\x0c\x1b[2J\x9b", 6) + line + "\r");
    expected.push_back(glyphs);
  }
  ASSERT_TRUE(peer.WaitFor("\xff\r\n"));  // the echo of the last line
  for (const std::string& glyphs : expected) {
    EXPECT_TRUE(door.WaitForConsole(glyphs)) << "not on the sysop's terminal: " << glyphs;
  }
  // Nothing the caller sent cleared the sysop's screen or moved its
  // drawing: the bar still heads it.
  const std::vector<std::string> console = door.Console();
  ASSERT_GE(console.size(), 2u);
  EXPECT_NE(console[0].find("SecLvl:["), std::string::npos) << console[0];
  peer.HangUp();
  EXPECT_EQ(door.Wait(), 0);
}

}  // namespace
