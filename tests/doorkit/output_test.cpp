// Colour-code and raw output: the exact bytes the caller receives, and what
// the local console shows.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "doorkit/capture.h"
#include "doorkit/helpers.h"
#include "tests/doorkit/output_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace output_test {
namespace {

// Selects the output call that a step makes, so that one table can mix colour, raw and plain
// output and erasing.
enum class Op { kColour, kColourLn, kRaw, kRawLn, kPlain, kBackspace };

// One output call with its expected bytes. Steps of one case share the session, so a colour set by
// one step affects what the next has to send.
struct Step {
  Op op;
  std::string text;      // for kBackspace: one byte, the count
  std::string expected;  // what the caller receives for this step
  // TextCount counts the characters of the text and not the codes: "@X1Fhi" gives 2. A BS and the
  // CR and LF of a line end count as well, so "ab" with a BS gives 3.
  int textCount = -1;    // TextCount afterwards; -1: not checked
};

// A named run of steps in one graphics mode. The mode text decides whether colour codes are sent
// ("ANS") or dropped ("ASC").
struct GoldenCase {
  const char* name;
  const char* mode;
  std::vector<Step> steps;
};

const std::string kEsc = "\x1b";

void RunStep(const Step& s) {
  switch (s.op) {
    case Op::kColour: WriteColour(s.text); break;
    case Op::kColourLn: WriteColourLn(s.text); break;
    case Op::kRaw: WriteRaw(s.text); break;
    case Op::kRawLn: WriteRawLn(s.text); break;
    case Op::kPlain: WritePlain(s.text); break;
    // The count travels as the first byte of the text; the cast keeps counts above 127 from
    // turning negative.
    case Op::kBackspace: Backspace(static_cast<uint8_t>(s.text[0])); break;
  }
}

// The table is built on the first call, so the constants it uses are ready by then. In a colour
// code the first digit is the background and the second the foreground. A background is sent only
// when it changes, but the bright foregrounds A to F force it to be sent again: "@X0E@X07" sends
// the background twice, "@X07" given twice sends it once. An unknown digit selects nothing for its
// half only.
const std::vector<GoldenCase>& GoldenCases() {
  // clang-format off
  static const std::vector<GoldenCase> kCases = {
      {"first code sends its background", "ANS",
       {{Op::kColour, "@X1F", kEsc + "[0;34;44m" + kEsc + "[0;1m"}}},
      {"the same background is sent once", "ANS",
       {{Op::kColour, "@X07", kEsc + "[0m" + kEsc + "[37m"}, {Op::kColour, "@X07", kEsc + "[37m"}}},
      {"a bright foreground forces the next background", "ANS",
       {{Op::kColour, "@X0E@X07", kEsc + "[0m" + kEsc + "[1;33m" + kEsc + "[0m" + kEsc + "[37m"}}},
      {"bright white too", "ANS",
       {{Op::kColour, "@X1F@X1F", kEsc + "[0;34;44m" + kEsc + "[0;1m" + kEsc + "[0;34;44m" + kEsc + "[0;1m"}}},
      {"dark grey and light blue leave the background", "ANS",
       {{Op::kColour, "@X08@X07@X19@X11",
         kEsc + "[0m" + kEsc + "[1;30m" + kEsc + "[37m" + kEsc + "[0;34;44m" + kEsc + "[1;34m" + kEsc + "[34m"}}},
      {"lower-case x, lower-case foreground selects nothing", "ANS",
       {{Op::kColour, "@x1f", kEsc + "[0;34;44m"}}},
      {"8 is no background", "ANS", {{Op::kColour, "@X8F", kEsc + "[0;1m"}}},
      {"neither character selects", "ANS", {{Op::kColour, "@XZZok", "ok", 2}}},
      {"every background", "ANS",
       {{Op::kColour, "@X20@X30@X40@X50@X60@X70",
         kEsc + "[0;34;42m" + kEsc + "[30m" + kEsc + "[0;34;46m" + kEsc + "[30m" + kEsc + "[0;34;41m" + kEsc + "[30m" +
             kEsc + "[0;34;45m" + kEsc + "[30m" + kEsc + "[0;34;43m" + kEsc + "[30m" + kEsc + "[0;34;47m" + kEsc +
             "[30m"}}},
      {"every foreground", "ANS",
       {{Op::kColour, "@X00@X01@X02@X03@X04@X05@X06@X07@X08@X09",
         kEsc + "[0m" + kEsc + "[30m" + kEsc + "[34m" + kEsc + "[32m" + kEsc + "[36m" + kEsc + "[31m" + kEsc + "[35m" + kEsc +
             "[33m" + kEsc + "[37m" + kEsc + "[1;30m" + kEsc + "[1;34m"},
        {Op::kColour, "@X0A@X0B@X0C@X0D",
         kEsc + "[1;32m" + kEsc + "[0m" + kEsc + "[1;36m" + kEsc + "[0m" + kEsc + "[1;31m" + kEsc + "[0m" + kEsc +
             "[1;35m"}}},
      {"plain caller gets only the text", "ASC", {{Op::kColour, "@X1Fhi", "hi", 2}}},
      {"clear screen in either mode, cursor home", "ASC", {{Op::kColour, "@CLS@", kEsc + "[2J" + kEsc + "[H", 0}}},
      {"clear screen in any case", "ANS",
       {{Op::kColour, "@cls@", kEsc + "[2J" + kEsc + "[H"}, {Op::kColour, "a@ClS@b", "a" + kEsc + "[2J" + kEsc + "[Hb", 2}}},
      {"tokens are upper-cased up to the space", "ANS",
       {{Op::kColour, "Mail me @home now", "Mail me @HOME now", 17}}},
      {"tokens cut at a colon option", "ANS",
       {{Op::kColour, "@name:a12@!", "@NAME@!", 7},
        {Op::kColour, "@user:b", "@USER@", 6},
        {Op::kColour, "@a:c@", "@A:C@", 5},
        {Op::kColour, "@cls:a9@", kEsc + "[2J" + kEsc + "[H", 0}}},
      {"a token of two at signs", "ANS", {{Op::kColour, "@@x", "@@x", 3}}},
      {"text ending in an at sign", "ANS", {{Op::kColour, "cost 5@", "cost 5@", 7}}},
      {"text ending in a code cut short", "ANS",
       {{Op::kColour, "hi@X", "hi", 2}, {Op::kColour, "hi@x1", "hi" + kEsc + "[0;34;44m", 2}}},
      {"backspace reaches the caller destructive", "ANS",
       {{Op::kColour, "ab\b", "ab\b \b", 3}, {Op::kRaw, "x\by", "x\b \by"}}},
      {"raw output keeps codes as characters", "ANS",
       {{Op::kRaw, "@X1Fhi @CLS@" + kEsc + "[1m", "@X1Fhi @CLS@" + kEsc + "[1m"}}},
      {"raw output in plain mode is unchanged too", "ASC",
       {{Op::kRaw, kEsc + "[2;3H", kEsc + "[2;3H"}}},
      {"line ends", "ANS",
       {{Op::kColourLn, "@X07hi", kEsc + "[0m" + kEsc + "[37mhi\r\n", 4}, {Op::kRawLn, "", "\r\n"}}},
      {"line end cut at 255 bytes", "ANS",
       {{Op::kRawLn, std::string(254, 'a'), std::string(254, 'a') + "\r"},
        {Op::kRawLn, std::string(255, 'b'), std::string(255, 'b')},
        {Op::kColourLn, std::string(253, 'c'), std::string(253, 'c') + "\r\n"}}},
      {"erasing characters", "ANS",
       {{Op::kRaw, "abc", "abc"},
        {Op::kBackspace, std::string(1, '\2'), "\b \b \b \b\b \b \b \b"},
        {Op::kBackspace, std::string(1, '\0'), ""}}},
      {"plain output", "ANS", {{Op::kPlain, "@X1F\b", "@X1F\b \b"}}},
  };
  // clang-format on
  return kCases;
}

TEST_F(OutputTest, CallerReceivesExactBytes) {
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    // Once for each case and not for each step: the first colour code of a case must find no
    // background sent yet, while later steps depend on the ones before.
    Reset();
    DoorSession.GraphicsMode = c.mode;
    int stepNo = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(testing::Message() << "step " << ++stepNo);
      RunStep(s);
      // Takes the bytes after every step, so a wrong byte is reported at the step that sent it.
      EXPECT_EQ(Take(), s.expected);
      if (s.textCount >= 0) {
        EXPECT_EQ(ColourOutput.TextCount, s.textCount);
      }
    }
  }
}

// A port whose output buffer holds a few bytes and empties only while the
// door drains it, as a slow line's does; PutChar drops a byte that finds it
// full, as the serial library's does.
namespace small_buffer {
// Small enough to fill up within a few bytes, yet large enough for the seven bytes that the test's
// text turns into.
constexpr uint16_t kSize = 8;
uint16_t gQueued = 0;
int gDropped = 0;
// Drops and counts a byte that finds the queue full, so that a sender which does not check for
// room is caught by gDropped as well as by the missing byte.
void PutChar(PortRecord*, uint8_t ch) {
  if (gQueued == kSize) {
    ++gDropped;
    return;
  }
  ++gQueued;
  // Keeps the port record in step with the queue, so code that looks at the record and code that
  // asks for the buffer status see the same count.
  FakePort().OutCount = gQueued;
  SentBytes().push_back(ch);
}
void BufferStatus(PortRecord*, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
  inFree = 1000;
  inUsed = 0;
  outFree = static_cast<uint16_t>(kSize - gQueued);
  outUsed = gQueued;
}
// The drain's look at the line: the transmitter has sent everything.
bool LineSentAll() {
  // Empties the whole queue at once and clears the count in the port record with it. After one
  // look by the drain, all eight bytes are free again.
  gQueued = 0;
  FakePort().OutCount = 0;
  return false;
}
}  // namespace small_buffer

// A BS goes to the caller as three bytes; with room for fewer, the door
// drains first instead of losing the rest of them.
TEST_F(OutputTest, BackspaceWaitsForRoomForAllThreeBytes) {
  PortOperations.PutChar = small_buffer::PutChar;
  PortOperations.GetBufferStatus = small_buffer::BufferStatus;
  FakePort().AbortFunc = small_buffer::LineSentAll;
  // With 0 to 2 bytes free the first BS does not fit. With 3 it fits exactly and the x finds the
  // buffer full. With 4 the BS and the x fill it, and the second BS has to wait.
  for (uint16_t room = 0; room <= 4; ++room) {
    SCOPED_TRACE(testing::Message() << room << " bytes free");
    small_buffer::gQueued = static_cast<uint16_t>(small_buffer::kSize - room);
    // Set together with gQueued; the two must agree before sending starts, or the drain could take
    // a full buffer for an empty one.
    FakePort().OutCount = small_buffer::gQueued;
    small_buffer::gDropped = 0;
    SentBytes().clear();
    SendRaw("\bx\b");
    EXPECT_EQ(small_buffer::gDropped, 0);
    // Each BS becomes BS, blank, BS, and the x stays between the two groups, so draining must not
    // change the order either.
    EXPECT_EQ(Take(), "\b \bx\b \b");
  }
  // FakePort is one static record shared by the tests, and Reset does not restore these fields.
  // Left set, they would carry over into later tests.
  FakePort().AbortFunc = nullptr;
  FakePort().OutCount = 0;
}

TEST_F(OutputTest, LocalSessionSendsNothing) {
  SetDoorFlag(kDiLocalFlag, true);
  WriteColour("@X1Fhello@CLS@");
  EXPECT_EQ(test_support::ScreenRow(1), "") << "the clear still clears locally";
  WriteRaw("raw\b");
  Backspace(1);
  EXPECT_EQ(test_support::ScreenRow(1), "r w");
  EXPECT_EQ(Take(), "");

  // Without a port the door keeps to itself even when the flag is clear.
  Reset();
  DoorSession.DoorPort = nullptr;
  WriteColour("x");
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(test_support::ScreenRow(1), "x");
}

TEST_F(OutputTest, CaptureGetsWhatSendRawIsGiven) {
  namespace fs = std::filesystem;
  const fs::path root = test_support::MakeTempDir("vireo-output");
  fs::create_directory(root / "CAP");
  setenv("VIREO_DRIVE_C", root.c_str(), 1);
  const std::string dir = "C:\\CAP";
  DoorSession.BbsConfig.Bytes[kCfgCaptureDirectory] = static_cast<uint8_t>(dir.size());
  std::memcpy(DoorSession.BbsConfig.Bytes + kCfgCaptureDirectory + 1, dir.data(), dir.size());
  DoorSession.NodeNumber = 4;

  struct Part {
    bool local;
    const char* mode;
    std::function<void()> write;
    std::string caller;
    std::string captured;
  } parts[] = {
      {false, "ANS", [] { WriteColour("@X1Fhi\b"); }, "\x1b[0;34;44m\x1b[0;1mhi\b \b", "\x1b[0;34;44m\x1b[0;1mhi\b"},
      {false, "ANS",
       [] {
         WriteRaw("r\b");
         Backspace(1);
       },
       "r\b \b\b \b \b \b", "r\b\b \b"},
      {false, "ASC", [] { WriteColour("@X07@CLS@x"); }, "\x1b[2J\x1b[Hx", "\x1b[2J\x1b[Hx"},
      {true, "ANS", [] { WriteColourLn("local"); }, "", "local\r\n"},
  };
  SetDoorFlag(kDiCaptureFlag, true);
  OpenCapture();
  std::string captured;
  for (const Part& p : parts) {
    SetDoorFlag(kDiLocalFlag, p.local);
    DoorSession.GraphicsMode = p.mode;
    p.write();
    EXPECT_EQ(Take(), p.caller);
    captured += p.captured;
  }
  SetDoorFlag(kDiCaptureFlag, false);
  WriteRaw("not captured");
  CloseCapture();
  unsetenv("VIREO_DRIVE_C");

  EXPECT_EQ(test_support::ReadFile(root / "CAP" / "VRCAP4.CAP"), captured);
  fs::remove_all(root);
}

TEST_F(OutputTest, PauseByteIsNeitherSentNorDrawn) {
  // Whatever the pause prompt shows, the byte 1 itself never appears, and
  // the text goes on after it. A space waits to end the prompt.
  pc::console::PushKey(' ', 57);
  WriteColour("one\x01two");
  std::string sent = Take();
  EXPECT_EQ(sent.substr(0, 3), "one");
  EXPECT_EQ(sent.substr(sent.size() - 3), "two");
  EXPECT_EQ(sent.find('\x01'), std::string::npos);
  EXPECT_EQ(test_support::ScreenRow(1).find('\x01'), std::string::npos);
}

// ---- the local console -------------------------------------------------------

TEST_F(OutputTest, ColourOutputDrawsAtTheOutputCursor) {
  DoorSession.OutCol = 5;
  DoorSession.OutRow = 3;
  WriteColour("@X1Fhi@X4Eyo");
  // A screen cell holds the attribute in its high byte and the character in its low byte: 0x1F68
  // is an h (0x68) in attribute 0x1F.
  EXPECT_EQ(pc::screen::Cell(3, 5), 0x1F68);
  EXPECT_EQ(pc::screen::Cell(3, 6), 0x1F69);
  EXPECT_EQ(pc::screen::Cell(3, 7), 0x4E79);
  EXPECT_EQ(pc::screen::Cell(3, 8), 0x4E6F);
  // Four characters from column 5 leave the cursor at column 9; the two colour codes take up no
  // columns.
  EXPECT_EQ(DoorSession.OutCol, 9);
  EXPECT_EQ(DoorSession.OutRow, 3);
  EXPECT_EQ(ScreenCol(), 9) << "the console cursor follows at the end";
  EXPECT_EQ(ScreenRow(), 3);
  EXPECT_EQ(pc::console::TextAttr(), 0x4E);
  uint8_t start, end;
  int row, col;
  pc::screen::GetCursor(start, end, row, col);
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 7);
}

TEST_F(OutputTest, PlainCallerLeavesConsoleColours) {
  DoorSession.GraphicsMode = "ASC";
  pc::console::SetTextAttr(0x07);
  WriteColour("@X1Fhi");
  // In "ASC" mode the code is dropped from the screen as well, so the h at column 1 keeps
  // attribute 0x07.
  EXPECT_EQ(pc::screen::Cell(1, 1), 0x0768);
  EXPECT_EQ(pc::console::TextAttr(), 0x07);
}

TEST_F(OutputTest, ForegroundCodeClearsBlink) {
  // 0x9C has bit 7 set, the blink bit. The code @X47 must give exactly 0x47; keeping the bit would
  // give 0xC7.
  pc::console::SetTextAttr(0x9C);
  WriteColour("@X47z");
  EXPECT_EQ(AttrAt(1, 1), 0x47);
}

TEST_F(OutputTest, OutputCursorInScreenRowsWithAndWithoutBar) {
  for (bool bar : {false, true}) {
    SCOPED_TRACE(bar ? "status bar" : "no status bar");
    Reset();
    if (bar) ShowBar();
    FillRows();
    WriteColour("@CLS@top");
    int first = bar ? 3 : 1;
    EXPECT_EQ(test_support::ScreenRow(first), "top");
    EXPECT_EQ(DoorSession.OutRow, first);
    EXPECT_EQ(DoorSession.OutCol, 4);
    EXPECT_EQ(ScreenRow(), first);
    if (bar) {
      EXPECT_EQ(test_support::ScreenRow(1), std::string(80, 'A')) << "the bar is no part of the window";
      EXPECT_EQ(test_support::ScreenRow(2), std::string(80, 'B'));
    }

    WriteRaw("\x1b[5;10H");
    EXPECT_EQ(DoorSession.OutCol, 10);
    EXPECT_EQ(DoorSession.OutRow, first + 4);
    WriteColour("x");
    EXPECT_EQ(pc::screen::Cell(first + 4, 10) & 0xFF, 'x');
    EXPECT_EQ(ScreenCol(), 11);
    EXPECT_EQ(ScreenRow(), first + 4);

    // Raw output goes on from where colour output placed the cursor.
    WriteRaw("yz");
    EXPECT_EQ(test_support::ScreenRow(first + 4), std::string(9, ' ') + "xyz");
    EXPECT_EQ(DoorSession.OutCol, 13);
  }
}

TEST_F(OutputTest, LineAtTheBottomScrollsOnce) {
  for (bool bar : {false, true}) {
    SCOPED_TRACE(bar ? "status bar" : "no status bar");
    Reset();
    if (bar) ShowBar();
    FillRows();
    DoorSession.OutRow = 25;
    PlaceCursor(1, 25);
    WriteColourLn("bottom");
    EXPECT_EQ(test_support::ScreenRow(24), "bottom" + std::string(74, 'Y'));
    EXPECT_EQ(test_support::ScreenRow(25), "");
    EXPECT_EQ(test_support::ScreenRow(23), std::string(80, 'X'));
    EXPECT_EQ(DoorSession.OutRow, 25);
    EXPECT_EQ(DoorSession.OutCol, 1);
    EXPECT_EQ(ScreenRow(), 25);
    if (bar) {
      EXPECT_EQ(test_support::ScreenRow(2), std::string(80, 'B'));
      EXPECT_EQ(test_support::ScreenRow(3), std::string(80, 'D')) << "the window's top line scrolled away";
    } else {
      EXPECT_EQ(test_support::ScreenRow(1), std::string(80, 'B'));
    }
  }
}

TEST_F(OutputTest, SeveralLinesInOneTextScrollLineByLine) {
  // The console cursor stays behind while a text's CRs move the output
  // cursor down; the lines must still each get their own row.
  DoorSession.OutRow = 24;
  PlaceCursor(1, 24);
  WriteColour("one\r\ntwo\r\nthree\r\nfour");
  EXPECT_EQ(test_support::ScreenRow(22), "one");
  EXPECT_EQ(test_support::ScreenRow(23), "two");
  EXPECT_EQ(test_support::ScreenRow(24), "three");
  EXPECT_EQ(test_support::ScreenRow(25), "four");
  EXPECT_EQ(DoorSession.OutRow, 25);
  EXPECT_EQ(DoorSession.OutCol, 5);
}

TEST_F(OutputTest, TextWrapsAtColumnEighty) {
  DoorSession.OutRow = 10;
  DoorSession.OutCol = 79;
  WriteColour("abc");
  EXPECT_EQ(pc::screen::Cell(10, 79) & 0xFF, 'a');
  EXPECT_EQ(pc::screen::Cell(10, 80) & 0xFF, 'b');
  EXPECT_EQ(pc::screen::Cell(11, 1) & 0xFF, 'c');
  EXPECT_EQ(DoorSession.OutRow, 11);
  EXPECT_EQ(DoorSession.OutCol, 2);
}

TEST_F(OutputTest, WrapOnTheLastRowScrollsOnce) {
  FillRows();
  DoorSession.OutRow = 25;
  DoorSession.OutCol = 80;
  PlaceCursor(80, 25);
  WriteColour("xy");
  EXPECT_EQ(test_support::ScreenRow(24), std::string(79, 'Y') + "x");
  EXPECT_EQ(test_support::ScreenRow(25), "y");
  EXPECT_EQ(test_support::ScreenRow(23), std::string(80, 'X'));
  EXPECT_EQ(DoorSession.OutRow, 25);
  EXPECT_EQ(DoorSession.OutCol, 2);
}

TEST_F(OutputTest, BackspaceInColourOutput) {
  DoorSession.OutRow = 4;
  WriteColour("ab\bc");
  EXPECT_EQ(test_support::ScreenRow(4), "ac");
  EXPECT_EQ(DoorSession.OutCol, 3);

  // At column 1 there is nothing to erase, and nothing off the row is hit.
  FillRows();
  DoorSession.OutRow = 6;
  DoorSession.OutCol = 1;
  WriteColour("\bz");
  EXPECT_EQ(test_support::ScreenRow(5), std::string(80, 'E'));
  EXPECT_EQ(pc::screen::Cell(6, 1) & 0xFF, 'z');
  EXPECT_EQ(DoorSession.OutCol, 2);
}

TEST_F(OutputTest, BackspaceErasesOnTheConsole) {
  for (bool bar : {false, true}) {
    SCOPED_TRACE(bar ? "status bar" : "no status bar");
    Reset();
    if (bar) ShowBar();
    WriteRaw("abcd");
    Backspace(2);
    int row = bar ? 3 : 1;
    EXPECT_EQ(test_support::ScreenRow(row), "ab");
    EXPECT_EQ(DoorSession.OutCol, 3);
    EXPECT_EQ(pc::console::WhereX(), 3);
    EXPECT_EQ(DoorSession.OutRow, row) << "the row is left alone";

    DoorSession.OutRow = 9;
    Backspace(0);
    EXPECT_EQ(DoorSession.OutCol, 3);
    EXPECT_EQ(DoorSession.OutRow, 9);
    Backspace(5);
    EXPECT_EQ(DoorSession.OutCol, 1) << "never past the window's left edge";
  }
}

TEST_F(OutputTest, ClearScreenLeavesTheBar) {
  ShowBar();
  FillRows();
  DoorSession.OutRow = 20;
  DoorSession.OutCol = 30;
  pc::console::SetTextAttr(0x1F);
  WriteColour("@CLS@");
  EXPECT_EQ(test_support::ScreenRow(2), std::string(80, 'B'));
  for (int row = 3; row <= 25; ++row) EXPECT_EQ(test_support::ScreenRow(row), "") << row;
  EXPECT_EQ(AttrAt(10, 10), 0x1F) << "blanks in the current attribute";
  EXPECT_EQ(DoorSession.OutRow, 3);
  EXPECT_EQ(DoorSession.OutCol, 1);
}

TEST_F(OutputTest, CursorShapes) {
  uint8_t start, end;
  int row, col;
  HideCursor();
  pc::screen::GetCursor(start, end, row, col);
  // Bit 5 of the start line, value 32, switches the VGA text cursor off; the shape is not merely
  // made small.
  EXPECT_EQ(start, 32);
  EXPECT_EQ(end, 0);
  ShowCursor();
  pc::screen::GetCursor(start, end, row, col);
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 7);
  PlaceCursor(80, 25);
  pc::screen::GetCursor(start, end, row, col);
  // PlaceCursor takes column and row counted from 1, while GetCursor gives row and column counted
  // from 0, so (80, 25) comes back as row 24, column 79.
  EXPECT_EQ(row, 24);
  EXPECT_EQ(col, 79);
}

}  // namespace
}  // namespace output_test
