// charset=auto: the answers picked out of what the caller sends, the choice
// they make, and the probe against real terminals (libvterm) that answer as
// UTF-8 or code page 437 terminals do, or not at all.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/fd.h"
#include "platform/uart/charset_line.h"
#include "platform/uart/stream_line.h"
#include "platform/uart/terminal_probe.h"
#include "tests/uart/terminal_peer.h"
#include "tests/uart/uart_rig.h"

namespace uart_test {
namespace {

using pc::uart::CursorReport;
using pc::uart::ReportScanner;
using pc::uart::RxByte;

// The loop variable is unsigned so that bytes from 0x80 up keep their value; as a signed char they
// would be negative.
std::vector<RxByte> Block(const std::string& bytes) {
  std::vector<RxByte> b;
  for (unsigned char c : bytes) b.push_back({c, 0});
  return b;
}

// One end of a socket pair as a plain stream line, which owns it.
std::unique_ptr<pc::uart::Line> SocketLine(int fd) {
  // Held by its concrete type until the descriptor is attached, then returned as a Line. The tests
  // therefore close only their own end, sv[1].
  auto line = std::make_unique<pc::uart::StreamLine>(false);
  line->Attach(pc::posix::Fd(fd));
  return line;
}

// Drops the error bits; a test that cares about them looks at the RxByte itself.
std::string Bytes(const std::vector<RxByte>& rx) {
  std::string s;
  for (const RxByte& b : rx) s += static_cast<char>(b.ch);
  return s;
}

struct ScanCase {
  std::string in;
  std::vector<CursorReport> reports;
  // What must come through to the reader, in its original order, including bytes that were held
  // back as a possible answer and then released.
  std::string kept;
  const char* what;
};

// In the second row the two reports are cut out and the cursor-up key between them stays, which
// leaves 12, ESC [A, 3. In the third, the second ESC shows that the first began no answer, so the
// first is passed on and the second starts the report.
const ScanCase kScanCases[] = {
    {"\x1b[12;40R\x1b[12;41R", {{12, 40}, {12, 41}}, "", "the two answers"},
    {"1\x1b[3;1R2\x1b[A\x1b[3;2R3", {{3, 1}, {3, 2}}, "12\x1b[A3", "keys around and between them"},
    {"\x1b\x1b[1;2R\x1b[1;3R", {{1, 2}, {1, 3}}, "\x1b", "a lone ESC before"},
    {"\x1b[5;1R\x1b[5;2R\x1b[5;3R", {{5, 1}, {5, 2}}, "\x1b[5;3R", "no more than two are taken"},
    {"\x1b[1;R\x1b[;5R\x1b[R\x1b[1;2x", {}, "\x1b[1;R\x1b[;5R\x1b[R\x1b[1;2x", "not answers"},
    {"\x1b[99999;1R", {}, "\x1b[99999;1R", "no terminal has that many rows"},
    {"\x1b[7", {}, "\x1b[7", "begun, then given up"},
};

// Feeds the input in blocks of the given size, then gives up on whatever is
// still held.
void Scan(const ScanCase& c, size_t block, std::vector<CursorReport>& reports, std::string& kept) {
  ReportScanner s;
  std::vector<RxByte> out;
  const std::vector<RxByte> in = Block(c.in);
  // The last block may be shorter than the others, hence the minimum.
  for (size_t at = 0; at < in.size(); at += block) s.Feed(in.data() + at, std::min(block, in.size() - at), out);
  // Has to come before kept is read: an unfinished ESC [7 is still inside the scanner and would be
  // missing from the output.
  s.Release(out);
  reports = s.Reports();
  kept = Bytes(out);
}

TEST(ReportScanner, TakesTheAnswersOutOfWhateverElseComesInAnyBlocks) {
  for (const ScanCase& c : kScanCases) {
    // Runs from one byte a block, where each Feed ends inside a sequence or at its end, up to the
    // whole input at once. For the first row, 16 bytes long, a block of 8 holds exactly one
    // answer.
    for (size_t block = 1; block <= c.in.size(); ++block) {
      std::vector<CursorReport> reports;
      std::string kept;
      Scan(c, block, reports, kept);
      EXPECT_EQ(reports, c.reports) << c.what << ", blocks of " << block;
      EXPECT_EQ(kept, c.kept) << c.what << ", blocks of " << block;
    }
  }
}

TEST(ReportScanner, AByteWithALineErrorIsNeverPartOfAnAnswer) {
  ReportScanner s;
  std::vector<RxByte> in = Block("\x1b[4;2R");
  // Index 3 is the semicolon, in the middle of what would otherwise be a valid report for row 4,
  // column 2.
  in[3].errors = kLsrPe;
  std::vector<RxByte> kept;
  s.Feed(in.data(), in.size(), kept);
  EXPECT_TRUE(s.Reports().empty());
  // There is no Release here: Feed itself must hand back the six bytes once the sequence can no
  // longer be an answer.
  ASSERT_EQ(kept.size(), in.size());
  EXPECT_EQ(kept[3].errors, kLsrPe);
}

// A UTF-8 terminal draws the two bytes as one character, so columns 10 and 11 mean UTF-8, while 10
// and 12 mean two characters. Reports that show no single step along one row, at the right margin,
// across a wrap or with an answer missing, count as not UTF-8.
TEST(TerminalProbe, OneColumnForTheTwoBytesIsUtf8) {
  struct Case {
    std::vector<CursorReport> reports;
    bool utf8;
  } cases[] = {
      {{{5, 10}, {5, 11}}, true},   {{{5, 10}, {5, 12}}, false}, {{{5, 80}, {5, 80}}, false},
      {{{24, 80}, {25, 2}}, false}, {{{5, 10}}, false},          {{}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pc::uart::AnswersAsUtf8(c.reports), c.utf8) << ::testing::PrintToString(c.reports.size());
}

// ---- against terminals --------------------------------------------------------

// What a BBS leaves on the screen before the door: its greeting, the cursor
// at the start of a line or after a prompt.
const std::string kAtLineStart = "Welcome to the test BBS\r\nStarting the door...\r\n";
// The colour sequences take no columns, so the cursor ends at row 2, column 12, after the prompt's
// trailing space. kProbeCases copies this string during static initialisation, so it must be
// defined first.
const std::string kAfterPrompt = "Welcome to the test BBS\r\n\x1b[1;33mDoor menu: \x1b[0m";

struct ProbeCase {
  const char* name;
  TerminalPeer::Shows shows;
  bool answers;
  std::string before;
  // Also decides which bytes the test expects on the wire for the character sent at the end.
  bool utf8;         // what auto picks
  const char* says;  // what it announces
};

// Both silent terminals end up with code page 437, even the one that shows UTF-8: without answers
// there is nothing to tell them apart.
const ProbeCase kProbeCases[] = {
    {"UTF-8 terminal", TerminalPeer::Shows::kUtf8, true, kAfterPrompt, true, "shows UTF-8"},
    {"UTF-8 terminal at line start", TerminalPeer::Shows::kUtf8, true, kAtLineStart, true, "shows UTF-8"},
    {"BBS terminal", TerminalPeer::Shows::kCp437, true, kAfterPrompt, false, "shows code page 437"},
    {"BBS terminal that never answers", TerminalPeer::Shows::kCp437, false, kAfterPrompt, false,
     "did not answer within 1.5 s"},
    {"UTF-8 terminal that never answers", TerminalPeer::Shows::kUtf8, false, kAtLineStart, false,
     "did not answer within 1.5 s"},
};

TEST(TerminalProbe, AutoPicksWhatTheTerminalShowsAndLeavesItsScreenAsItWas) {
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    TerminalPeer peer(sv[1], c.shows, c.answers, c.before);
    // The peer's constructor has already drawn the greeting, so this is the complete screen from
    // before the port exists.
    const std::vector<std::string> screenBefore = peer.Rows();
    const auto [row, col] = peer.Cursor();
    peer.Type("1");  // typed ahead, while the door starts
    // Declared before the port because its callback refers to both; they are destroyed after it.
    std::mutex m;
    std::string announced;
    Port port = MakePort("fd:" + std::to_string(sv[0]) + ",pace=off,charset=auto", [&](const std::string& text) {
      std::lock_guard<std::mutex> g(m);
      announced += text + "\n";
    });
    ASSERT_TRUE(port.dev);
    {
      std::lock_guard<std::mutex> g(m);
      EXPECT_NE(announced.find("COM1: the caller's terminal " + std::string(c.says)), std::string::npos) << announced;
    }
    // The door's first character lands where the cursor was, on the screen
    // the BBS left.
    port.Send("X");
    std::vector<std::string> expected = screenBefore;
    std::string& line = expected[static_cast<size_t>(row - 1)];
    // Brings the row to exactly the width left of the cursor, restoring a trailing space the row
    // text may lack. After the prompt, column 12 gives 11 characters and then the X; at a line
    // start it gives none.
    line.resize(static_cast<size_t>(col - 1), ' ');
    line += "X";
    // The peer draws on its own thread, so the screen is polled. Comparing the 25 rows catches a
    // probe character left anywhere.
    EXPECT_TRUE(WaitUntil([&] { return peer.Rows() == expected; }, std::chrono::seconds(5)))
        << ::testing::PrintToString(peer.Rows());
    EXPECT_EQ(port.Receive(1), "1") << "what was typed during the probe reaches the door, with nothing more";
    peer.Type("2");
    EXPECT_EQ(port.Receive(1), "2") << "the answers never reach the door";
    port.Send("\x82");
    // 0x82 is é in code page 437; UTF-8 needs the two bytes C3 A9. The X sent before it is
    // included to show that nothing came in between.
    const std::string e = c.utf8 ? "X\xC3\xA9" : "X\x82";
    // Only the end is compared, since the peer has also received what the probe sent.
    EXPECT_TRUE(WaitUntil([&] { return peer.Received().ends_with(e); }, std::chrono::seconds(5)))
        << "é, coded as the terminal shows it: " << ::testing::PrintToString(peer.Received());
    close(sv[1]);
  }
}

// Opening its port, the door's driver throws away what the UART holds.
TEST(TerminalProbe, KeysTypedDuringTheProbeWaitForTheDoorOrGoAheadOfTheNext) {
  for (const bool doorTalksFirst : {true, false}) {
    SCOPED_TRACE(doorTalksFirst ? "the door talks first" : "the caller types again first");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // Sent before WaitForCaller, so the keys are already in the socket when the probe starts
    // reading. Nobody answers the probe here, and it runs to its 50 ms bound.
    WriteAll(sv[1], "ab", 2);
    pc::uart::CharsetLine line(
        SocketLine(sv[0]), pc::uart::Charset::kAuto, 1, [](const std::string&) {}, std::chrono::milliseconds(50));
    ASSERT_EQ(line.WaitForCaller(), "");
    // Asks the line for its descriptor on each call and polls without waiting, as a receiver would
    // decide whether to read.
    auto readable = [&] {
      pollfd p{line.Wait().readFd, POLLIN, 0};
      return poll(&p, 1, 0) > 0;
    };
    EXPECT_FALSE(readable()) << "the keys were offered before the door could take them";
    std::string expected = "ab";
    if (doorTalksFirst) {
      // The door's first output is what lets the held keys go.
      ASSERT_EQ(line.Write(reinterpret_cast<const uint8_t*>("M"), 1), 1u);
    } else {
      // A new key also lets them go, and they must come out ahead of it: abc, not cab.
      WriteAll(sv[1], "c", 1);
      expected += "c";
    }
    std::vector<RxByte> got;
    // The bytes may come in more than one read, so they are gathered until the expected number is
    // there.
    ASSERT_TRUE(WaitUntil([&] {
      if (readable()) line.Read(got);
      return got.size() >= expected.size();
    }));
    EXPECT_EQ(Bytes(got), expected);
    close(sv[1]);
  }
}

TEST(TerminalProbe, AnAnswerAfterTheBoundIsNoKey) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  pc::uart::CharsetLine line(
      SocketLine(sv[0]), pc::uart::Charset::kAuto, 1, [](const std::string&) {}, std::chrono::milliseconds(50));
  ASSERT_EQ(line.WaitForCaller(), "");
  EXPECT_EQ(line.Coding(), pc::uart::Charset::kCp437);
  // One column apart, these answers would have meant UTF-8 in time, so a coding that is still code
  // page 437 afterwards shows that they no longer count. The k is a real key right behind them.
  const std::string late = "\x1b[3;5R\x1b[3;6Rk";
  WriteAll(sv[1], late.data(), late.size());
  std::vector<RxByte> got;
  ASSERT_TRUE(WaitUntil([&] {
    pollfd p{line.Wait().readFd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) line.Read(got);
    return !got.empty();
  }));
  // Any byte of the late answers that slipped through would stand before the k.
  EXPECT_EQ(Bytes(got), "k");
  EXPECT_EQ(line.Coding(), pc::uart::Charset::kCp437) << "decided once";
  close(sv[1]);
}

// ---- answers that come after the bound ----------------------------------------

// A line whose terminal did not answer within the probe's bound, and whose
// door has begun to talk. The wait for an answer's next byte is longer than
// any test: only the worker's watch ends it (TheLineGivesUpAnAnswerBegun).
struct LateLine {
  int far = -1;
  std::unique_ptr<pc::uart::CharsetLine> line;
  explicit LateLine(std::chrono::milliseconds gap = std::chrono::hours(1), const std::string& before = "") {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) ADD_FAILURE() << "socketpair";
    far = sv[1];
    WriteAll(far, before.data(), before.size());
    line = std::make_unique<pc::uart::CharsetLine>(
        SocketLine(sv[0]), pc::uart::Charset::kAuto, 1, [](const std::string&) {}, std::chrono::milliseconds(50), gap);
    EXPECT_EQ(line->WaitForCaller(), "");
    EXPECT_EQ(line->Write(reinterpret_cast<const uint8_t*>("M"), 1), 1u);
  }
  ~LateLine() { close(far); }
  bool Readable() const {
    pollfd p{line->Wait().readFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // The caller sends a piece; the line reads it, in one read.
  void Send(const std::string& piece, std::vector<RxByte>& got) {
    WriteAll(far, piece.data(), piece.size());
    ASSERT_TRUE(WaitUntil([&] { return Readable(); }));
    line->Read(got);
  }
  // Reads until the door has the bytes wanted, doing what the worker does
  // meanwhile: waiting on the line for its period, then its watch.
  bool ReadUntil(size_t wanted, std::vector<RxByte>& got) {
    return WaitUntil([&] {
      if (got.size() >= wanted) return true;
      const pc::uart::Line::WaitSet ws = line->Wait();
      pollfd p{ws.readFd, POLLIN, 0};
      if (poll(&p, 1, std::max(ws.periodMs, 0)) > 0) line->Read(got);
      else if (ws.periodMs >= 0) line->Watch();
      return got.size() >= wanted;
    });
  }
};

// The two answers a terminal gives late, and how a line may cut them: byte
// by byte, as a slow serial line delivers them, or in two packets cut
// anywhere.
const std::string kLateAnswers = "\x1b[3;5R\x1b[3;6R";

std::vector<std::vector<std::string>> Cuts(const std::string& answer) {
  std::vector<std::vector<std::string>> cuts;
  std::vector<std::string> bytes;
  for (char c : answer) bytes.emplace_back(1, c);
  cuts.push_back(bytes);
  for (size_t at = 1; at < answer.size(); ++at) cuts.push_back({answer.substr(0, at), answer.substr(at)});
  return cuts;
}

TEST(TerminalProbe, ALateAnswerInPiecesIsNoKey) {
  for (const std::vector<std::string>& pieces : Cuts(kLateAnswers)) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    LateLine l;
    std::vector<RxByte> got;
    for (const std::string& piece : pieces) l.Send(piece, got);
    l.Send("k", got);
    EXPECT_EQ(Bytes(got), "k");
    EXPECT_EQ(l.line->Coding(), pc::uart::Charset::kCp437) << "decided once";
  }
}

// The bound passes while the answer is on its way: what came of it waits
// for the rest, behind what the caller had typed.
TEST(TerminalProbe, AnAnswerCutByTheBoundIsNoKey) {
  LateLine l(std::chrono::hours(1), "1\x1b[3;");
  std::vector<RxByte> got;
  ASSERT_TRUE(l.Readable());
  l.line->Read(got);
  EXPECT_EQ(Bytes(got), "1");
  l.Send("5R\x1b[3;6R", got);
  l.Send("k", got);
  EXPECT_EQ(Bytes(got), "1k");
}

// What only begins like an answer is the caller's: an ESC with anything
// after it that no answer has goes to the door at once; one whose next byte
// does not come in time goes when the wait ends, and what follows it then is
// read afresh.
TEST(TerminalProbe, TheCallersOwnEscStillActs) {
  struct Case {
    std::string typed;
    bool waits;  // for the gap: it may still be an answer
  } cases[] = {
      {"\x1b", true},    {"\x1b[2", true},     {"\x1b[24;", true},  {"\x1b[24;1", true}, {"\x1bx", false},
      {"\x1b[A", false}, {"\x1b[2;4H", false}, {"\x1b\x1b[", true}, {"\x1b[;", false},   {"\x1b[99999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    LateLine l(std::chrono::milliseconds(20));
    std::vector<RxByte> got;
    l.Send(c.typed, got);
    if (!c.waits) {
      EXPECT_EQ(Bytes(got), c.typed);
      continue;
    }
    EXPECT_LT(got.size(), c.typed.size()) << "an answer begun went to the door";
    EXPECT_GE(l.line->Wait().periodMs, 0) << "nothing would end the wait";
    ASSERT_TRUE(l.ReadUntil(c.typed.size(), got)) << Bytes(got);
    EXPECT_EQ(Bytes(got), c.typed);
    // Given up, it is no answer however it goes on.
    l.Send("4;1R", got);
    EXPECT_EQ(Bytes(got), c.typed + "4;1R");
    EXPECT_LT(l.line->Wait().periodMs, 0) << "nothing is held";
  }
}

// The whole UART on a terminal that never answered: its worker ends the
// wait for a caller's ESC, and takes the answers out when they come at
// last, byte by byte, each read by the worker before the next is sent.
TEST(TerminalProbe, TheUartTakesALateAnswerOutAndPassesTheCallersEsc) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  Port port = MakePort("fd:" + std::to_string(sv[0]) + ",pace=off,charset=auto", [](const std::string&) {});
  ASSERT_TRUE(port.dev);
  port.Send("M");
  // A byte is taken once the worker has read it from the socket.
  const std::function<bool()> taken = [&] {
    int waiting = -1;
    return ioctl(sv[1], SIOCOUTQ, &waiting) == 0 && waiting == 0;
  };
  WriteAll(sv[1], "\x1b[2", 3);
  EXPECT_EQ(port.Receive(3), "\x1b[2") << "the caller's ESC, once it was plain that nothing more came";
  for (char c : kLateAnswers + "k") {
    WriteAll(sv[1], &c, 1);
    ASSERT_TRUE(WaitUntil(taken)) << "the worker never read it";
  }
  EXPECT_EQ(port.Receive(1), "k") << "the answer's bytes came first";
  close(sv[1]);
}

}  // namespace
}  // namespace uart_test
