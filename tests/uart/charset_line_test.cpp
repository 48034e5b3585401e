// The charset line between the chip and a line back end: a line that takes
// a few bytes at a time, blocks of input cut anywhere, line errors, and the
// whole UART on real sockets with and without telnet.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/uart/charset_line.h"
#include "tests/uart/far_end.h"

namespace uart_test {
namespace {

using pc::uart::Charset;
using pc::uart::CharsetLine;
using pc::uart::Line;
using pc::uart::LinePins;
using pc::uart::RxByte;

// A line whose far end the test scripts: how many bytes each write takes,
// and the blocks each read gives.
class ScriptedLine : public Line {
 public:
  // Bytes each Write takes in turn (cycled); empty: everything.
  std::vector<size_t> budgets;
  std::string sent;
  std::deque<std::vector<RxByte>> blocks;

  std::string Open() override { return {}; }
  WaitSet Wait() const override { return {}; }
  void Read(std::vector<RxByte>& out) override {
    if (blocks.empty()) return;
    out.insert(out.end(), blocks.front().begin(), blocks.front().end());
    blocks.pop_front();
  }
  size_t Write(const uint8_t* data, size_t n) override {
    size_t take = n;
    if (!budgets.empty()) take = std::min(n, budgets[calls_++ % budgets.size()]);
    sent.append(reinterpret_cast<const char*>(data), take);
    return take;
  }
  uint8_t ModemInputs() const override { return kMsrDcd | kMsrDsr | kMsrCts; }
  void SetPins(const LinePins&) override {}
  void Close() override {}

 private:
  size_t calls_ = 0;
};

struct Utf8Line {
  ScriptedLine* far;
  std::unique_ptr<CharsetLine> line;
};

Utf8Line MakeUtf8Line() {
  auto scripted = std::make_unique<ScriptedLine>();
  ScriptedLine* far = scripted.get();
  return {far, std::make_unique<CharsetLine>(std::move(scripted), Charset::kUtf8, 1, [](const std::string&) {})};
}

std::vector<RxByte> Block(const std::string& bytes) {
  std::vector<RxByte> b;
  for (unsigned char c : bytes) b.push_back({c, 0});
  return b;
}

std::string Bytes(const std::vector<RxByte>& rx) {
  std::string s;
  for (const RxByte& b : rx) s += static_cast<char>(b.ch);
  return s;
}

// What the UART's worker does with the chip's finished characters: offers
// what is left each time, and asks the line to push its own bytes while it
// has any.
void SendAsTheWorkerDoes(Line& line, std::string outbound) {
  for (int calls = 0; (!outbound.empty() || line.HasOwnOutput()) && calls < 100000; ++calls) {
    const size_t took = line.Write(reinterpret_cast<const uint8_t*>(outbound.data()), outbound.size());
    ASSERT_LE(took, outbound.size());
    outbound.erase(0, took);
  }
  EXPECT_TRUE(outbound.empty() && !line.HasOwnOutput()) << "the line never took it all";
}

const std::string kScreen = "\x1b[1;37m\xC9\xCD\xCD\xBB\r\n\xBA Caf\x82 \xDB\xB2\xB1\xB0 \xBA\r\n\xC8\xCD\xCD\xBC\x07";
const std::string kScreenUtf8 = "\x1b[1;37m╔══╗\r\n║ Café █▓▒░ ║\r\n╚══╝\x07";

TEST(CharsetLine, ALineThatTakesPartsOfCharactersGetsEveryByteOnce) {
  const std::vector<std::vector<size_t>> budgets = {
      {}, {1}, {2}, {4}, {5}, {0, 1}, {0, 0, 3}, {1, 2, 3, 4, 5, 6, 7}, {4096},
  };
  for (const std::vector<size_t>& b : budgets) {
    SCOPED_TRACE(::testing::PrintToString(b));
    Utf8Line l = MakeUtf8Line();
    l.far->budgets = b;
    SendAsTheWorkerDoes(*l.line, kScreen);
    EXPECT_EQ(l.far->sent, kScreenUtf8);
  }
}

TEST(CharsetLine, ACharacterBegunIsTakenAndItsRestGoesFirst) {
  Utf8Line l = MakeUtf8Line();
  l.far->budgets = {1, 0, 1, 1, 5};
  const std::string two = "\xC9\xBB";  // ╔╗, three bytes each
  EXPECT_EQ(l.line->Write(reinterpret_cast<const uint8_t*>(two.data()), 2), 1u) << "╔ begun: taken";
  EXPECT_TRUE(l.line->HasOwnOutput());
  EXPECT_EQ(l.line->Write(reinterpret_cast<const uint8_t*>(two.data() + 1), 1), 0u) << "the line took nothing";
  EXPECT_EQ(l.line->Write(reinterpret_cast<const uint8_t*>(two.data() + 1), 1), 0u) << "one more byte of ╔, not ╗";
  EXPECT_EQ(l.line->Write(reinterpret_cast<const uint8_t*>(two.data() + 1), 1), 1u) << "the last of ╔, then ╗";
  EXPECT_FALSE(l.line->HasOwnOutput());
  EXPECT_EQ(l.far->sent, "╔╗");
}

TEST(CharsetLine, InputCutAnywhereDecodesTheSame) {
  const std::string typed = "h\xC3\xA9llo \xE2\x95\x94\xE2\x82\xAC\xF0\x9F\x98\x80\r";
  const std::string expected = "h\x82llo \xC9??\r";
  for (size_t cut = 0; cut <= typed.size(); ++cut) {
    Utf8Line l = MakeUtf8Line();
    l.far->blocks = {Block(typed.substr(0, cut)), Block(typed.substr(cut))};
    std::vector<RxByte> out;
    l.line->Read(out);
    l.line->Read(out);
    EXPECT_EQ(Bytes(out), expected) << "cut at " << cut;
  }
  Utf8Line l = MakeUtf8Line();
  for (char c : typed) l.far->blocks.push_back(Block(std::string(1, c)));
  std::vector<RxByte> out;
  for (size_t i = 0; i < typed.size(); ++i) l.line->Read(out);
  EXPECT_EQ(Bytes(out), expected) << "a byte at a time";
}

TEST(CharsetLine, AByteWithALineErrorEndsTheCharacterAndKeepsItsError) {
  Utf8Line l = MakeUtf8Line();
  l.far->blocks = {{{0xC3, 0}, {0x00, kLsrBi}, {0xA9, 0}, {'x', kLsrFe}, {'y', 0}}};
  std::vector<RxByte> out;
  l.line->Read(out);
  ASSERT_EQ(out.size(), 5u);
  const RxByte expected[] = {{'?', 0}, {0x00, kLsrBi}, {'?', 0}, {'x', kLsrFe}, {'y', 0}};
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].ch, expected[i].ch) << i;
    EXPECT_EQ(out[i].errors, expected[i].errors) << i;
  }
}

TEST(CharsetLine, CodePage437IsTheLineItself) {
  auto scripted = std::make_unique<ScriptedLine>();
  Line* bare = scripted.get();
  EXPECT_EQ(pc::uart::MakeCharsetLine(std::move(scripted), Charset::kCp437, 1, [](const std::string&) {}).get(), bare)
      << "the default adds nothing between the chip and the line";
}

// ---- the whole UART ---------------------------------------------------------

// The telnet line's opening offers, five commands of three bytes.
constexpr size_t kTelnetOffers = 15;

TEST(CharsetLine, TheUartSpeaksUtf8OnRawAndTelnetLines) {
  struct Case {
    const char* name;
    std::function<Connected()> make;
    size_t offers;
    std::string far;   // what the caller sends
    std::string door;  // what the door reads
  } cases[] = {
      {"tcp", [] { return OverTcp("tcp", ",pace=off,charset=utf8"); }, 0, "\xE2\x95\x94\xC3\xA9\xFF", "\xC9\x82?"},
      // Telnet takes its doubled IAC out first: the charset sees one 0xFF,
      // which no UTF-8 has.
      {"telnet", [] { return OverTcp("telnet", ",pace=off,charset=utf8"); }, kTelnetOffers,
       "\xE2\x95\x94\xC3\xA9\xFF\xFF", "\xC9\x82?"},
      {"fd, telnet", [] { return OverSocketPair(",pace=off,telnet=on,charset=utf8"); }, kTelnetOffers, "\xC3\xA9\r\n",
       "\x82\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connected conn = c.make();
    ASSERT_TRUE(conn.port.dev && conn.far >= 0);
    WriteAll(conn.far, c.far.data(), c.far.size());
    EXPECT_EQ(conn.port.Receive(c.door.size()), c.door);
    conn.port.Send("\xDB\x82\xFF\r\n");
    const std::string utf8 = "█é \r\n";
    EXPECT_EQ(ReadFor(conn.far, c.offers + utf8.size()).substr(c.offers), utf8);
    close(conn.far);
  }
}

}  // namespace
}  // namespace uart_test
