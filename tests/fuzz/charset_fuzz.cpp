// The caller's line coded as UTF-8 (charset=utf8, or charset=auto and the
// terminal's answers), driven the way the UART's worker drives it: the door's
// code page 437 characters offered in batches to a line that takes any part
// of them, the caller's bytes in blocks cut anywhere, some marked broken by
// the line. Checked against models written apart from the coders:
//   - out: the line carries exactly the probe (auto), then the UTF-8 of every
//     character the chip had taken, each once, in order; a character is
//     counted as taken as soon as the line began to take it, and the line
//     owes bytes exactly while it has sent less than that;
//   - in: the door gets exactly the caller's bytes, in order, decoded as a
//     plain UTF-8 decoder decodes the whole stream (one '?' per maximal
//     ill-formed part, a broken byte passed on and ending a sequence), less
//     the terminal's two cursor reports and nothing else: the first two of
//     the whole stream, however its blocks cut them, during the probe or
//     after it;
//   - round trip: the UTF-8 the line sent, decoded again in pieces cut
//     anywhere, is the door's bytes (DEL, which goes out as the PC's glyph,
//     comes back as '?'; 0xFF, a blank on the PC, goes out as a space);
//     every character the caller's UTF-8 decodes to goes out again as the
//     same UTF-8, but for U+00A0: it becomes 0xFF, which goes out as the
//     space the PC shows.
//
// Input: one byte of mode (bit 0: charset=auto; bit 1: the caller hangs up
// during the probe), one byte giving how many of the blocks that follow are
// already waiting when the probe starts, then operations, each one byte and
// its arguments, by value mod 5:
//   0 the door's characters: a length and the bytes, queued at the chip;
//   1 the worker offers the queue; the line takes up to a budget byte of it
//     (255: all);
//   2 the caller sends a block: a length, the bytes, a byte whose bits mark
//     which of the first eight are broken; the worker then reads;
//   3 the worker asks the line to push what it owes, with a budget byte;
//   4 the worker reads with nothing new on the line.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen/screen.h"
#include "platform/uart/charset.h"
#include "platform/uart/charset_line.h"
#include "platform/uart/terminal_probe.h"
#include "tests/fuzz/fuzz_door.h"

namespace {

using pc::uart::Charset;
using pc::uart::CursorReport;
using pc::uart::RxByte;
using Block = std::vector<RxByte>;

constexpr size_t kAll = 255;

// The far end: takes what its budget allows, hands out the blocks queued,
// one per read, and is always ready for both while there is something to do.
class FarEnd final : public pc::uart::Line {
 public:
  FarEnd() : ready_(eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~FarEnd() override {
    if (ready_ >= 0) close(ready_);
  }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  size_t budget = kAll;
  bool hangUpWhenDry = false;  // carrier falls once the blocks run out
  std::string wire;
  std::deque<Block> blocks;
  size_t reads = 0;

  std::string Open() override { return {}; }
  WaitSet Wait() const override {
    WaitSet w;
    if (!blocks.empty()) w.readFd = ready_;
    w.writeFd = ready_;
    return w;
  }
  void Read(std::vector<RxByte>& out) override {
    ++reads;
    if (blocks.empty()) return;
    out.insert(out.end(), blocks.front().begin(), blocks.front().end());
    blocks.pop_front();
  }
  size_t Write(const uint8_t* data, size_t n) override {
    const size_t take = budget == kAll ? n : std::min(n, budget);
    wire.append(reinterpret_cast<const char*>(data), take);
    return take;
  }
  uint8_t ModemInputs() const override {
    const bool carrier = !(hangUpWhenDry && blocks.empty());
    return static_cast<uint8_t>(pc::uart::reg::kMsrCts | pc::uart::reg::kMsrDsr |
                                (carrier ? pc::uart::reg::kMsrDcd : 0));
  }
  void SetPins(const pc::uart::LinePins&) override {}
  void Close() override {}

 private:
  int ready_;
};

// ---- the models -----------------------------------------------------------

// What a UTF-8 terminal must be sent for the door's bytes: the controls
// below the space as they are, every other character as the UTF-8 of the
// glyph the PC's screen shows for it.
std::string Encoded(const std::string& cp437) {
  std::string out;
  for (unsigned char c : cp437) {
    if (c < 0x20) out += static_cast<char>(c);
    else pc::screen::AppendUtf8(out, pc::screen::Cp437ToUnicode(c));
  }
  return out;
}

char Cp437Of(char32_t u) {
  const int c = pc::screen::UnicodeToCp437(u);
  return c >= 0x80 ? static_cast<char>(c) : '?';
}

// One run of the caller's bytes between two broken ones (or the end), as a
// plain decoder reads it: a sequence is its lead byte and the continuation
// bytes the lead allows, the first of them restricted after E0, ED, F0 and
// F4; whatever breaks a sequence off is read again as the start of the next.
std::string DecodedRun(const std::string& run) {
  std::string out;
  size_t i = 0;
  while (i < run.size()) {
    const uint8_t b = static_cast<uint8_t>(run[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int length = 0;
    uint8_t low = 0x80, high = 0xBF;
    char32_t code = 0;
    if (b >= 0xC2 && b <= 0xDF) length = 2, code = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) length = 3, code = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) length = 4, code = b & 0x07;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
    size_t j = i + 1;
    bool whole = length > 0;
    for (int k = 1; whole && k < length; ++k) {
      const uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (j >= run.size() || static_cast<uint8_t>(run[j]) < lo || static_cast<uint8_t>(run[j]) > hi) whole = false;
      else code = (code << 6) | (static_cast<uint8_t>(run[j++]) & 0x3F);
    }
    if (!whole) {
      out += '?';
      i = length > 0 ? j : i + 1;
      continue;
    }
    out += Cp437Of(code);
    i = j;
  }
  return out;
}

// The caller's stream as the door must get it in UTF-8: every broken byte
// ends the sequence before it and is passed on as it came.
Block DecodedStream(const Block& in) {
  Block out;
  std::string run;
  auto endRun = [&] {
    for (char c : DecodedRun(run)) out.push_back({static_cast<uint8_t>(c), 0});
    run.clear();
  };
  for (const RxByte& b : in) {
    if (b.errors) {
      endRun();
      out.push_back(b);
    } else {
      run += static_cast<char>(b.ch);
    }
  }
  endRun();
  return out;
}

// A cursor report at in[i]: ESC [ row ; column R, each a number up to 9999,
// no byte of it broken. Its length, or 0.
size_t ReportAt(const Block& in, size_t i, CursorReport& report) {
  auto plain = [&](size_t k, uint8_t c) { return k < in.size() && !in[k].errors && in[k].ch == c; };
  auto number = [&](size_t& k, int& value) {
    const size_t start = k;
    value = 0;
    for (; k < in.size() && !in[k].errors && in[k].ch >= '0' && in[k].ch <= '9'; ++k) {
      value = value * 10 + (in[k].ch - '0');
      if (value > 9999) return false;
    }
    return k > start;
  };
  size_t k = i;
  if (!plain(k++, 0x1B) || !plain(k++, '[')) return 0;
  if (!number(k, report.row) || !plain(k++, ';') || !number(k, report.col) || !plain(k++, 'R')) return 0;
  return k - i;
}

// Takes up to `wanted` reports out of a stream, the leftmost first; the
// rest is kept in order.
Block WithoutReports(const Block& in, int& wanted, std::vector<CursorReport>& found) {
  Block kept;
  for (size_t i = 0; i < in.size();) {
    CursorReport r;
    const size_t length = wanted > 0 ? ReportAt(in, i, r) : 0;
    if (length > 0) {
      found.push_back(r);
      --wanted;
      i += length;
    } else {
      kept.push_back(in[i++]);
    }
  }
  return kept;
}

void Append(Block& to, const Block& b) { to.insert(to.end(), b.begin(), b.end()); }

bool Same(const Block& a, const Block& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ch != b[i].ch || a[i].errors != b[i].errors) return false;
  return true;
}

Block BlockFrom(fuzz::Input& in) {
  const std::string bytes = in.Bytes(in.Byte());
  const uint8_t broken = in.Byte();
  Block b;
  for (size_t i = 0; i < bytes.size(); ++i)
    b.push_back({static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(i < 8 && (broken >> i & 1) ? 0x04 : 0)});
  return b;
}

std::string Plain(const Block& b) {
  std::string s;
  for (const RxByte& x : b) s += static_cast<char>(x.ch);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const uint8_t mode = in.Byte();
  const bool autoCharset = mode & 1;
  const uint8_t waiting = in.Byte();

  auto owned = std::make_unique<FarEnd>();
  FarEnd& far = *owned;
  far.hangUpWhenDry = autoCharset && (mode & 2);
  std::vector<std::string> announced;
  // A bound of a few milliseconds: the far end's blocks are there at once,
  // and a probe that runs out of them waits only this long.
  pc::uart::CharsetLine line(
      std::move(owned), autoCharset ? Charset::kAuto : Charset::kUtf8, 1,
      [&](const std::string& s) { announced.push_back(s); }, std::chrono::milliseconds(2), std::chrono::hours(1));

  // ---- the probe ----
  Block sent;  // everything the caller sent, in order
  std::vector<Block> early;
  for (int i = 0; i < waiting % 4; ++i) {
    early.push_back(BlockFrom(in));
    far.blocks.push_back(early.back());
  }
  far.budget = autoCharset ? in.Byte() : kAll;
  FUZZ_CHECK(line.Open().empty());
  FUZZ_CHECK(line.WaitForCaller().empty());
  const size_t probeReads = far.reads;
  const std::string probeWire = far.wire;

  int outstanding = autoCharset ? pc::uart::kProbeReports : 0;
  std::vector<CursorReport> reports;
  if (autoCharset) {
    Block probed;
    for (size_t i = 0; i < probeReads && i < early.size(); ++i) Append(probed, early[i]);
    WithoutReports(probed, outstanding, reports);
    // Once the answers are in, the probe reads no further.
    if (outstanding == 0 && probeReads > 0) {
      int none = pc::uart::kProbeReports;
      std::vector<CursorReport> unused;
      Block lessOne;
      for (size_t i = 0; i + 1 < probeReads && i < early.size(); ++i) Append(lessOne, early[i]);
      WithoutReports(lessOne, none, unused);
      FUZZ_CHECK(none > 0);
    }
    FUZZ_CHECK(far.blocks.size() + std::min(probeReads, early.size()) == early.size());
  }
  const bool carrier = !(far.hangUpWhenDry && far.blocks.empty());
  const bool utf8 = autoCharset ? pc::uart::AnswersAsUtf8(reports) : true;
  FUZZ_CHECK((line.Coding() == Charset::kUtf8) == utf8);
  std::string probe;  // what the caller's screen must get of the probe
  if (autoCharset) {
    const std::string request(pc::uart::ProbeRequest());
    if (carrier) {
      probe = request + pc::uart::ProbeCleanup(reports);
      FUZZ_CHECK(announced.size() == 1);
    } else {
      FUZZ_CHECK(request.compare(0, probeWire.size(), probeWire) == 0);
      probe = probeWire;
      FUZZ_CHECK(announced.empty());
    }
  }
  FUZZ_CHECK(probe.compare(0, probeWire.size(), probeWire) == 0);
  for (const Block& b : early) Append(sent, b);

  // ---- the session ----
  auto coded = [&](const std::string& s) { return utf8 ? Encoded(s) : s; };
  std::string queue, taken;  // at the chip; taken by the line
  Block delivered;
  bool doorTalking = false;
  auto offer = [&](size_t budget) {
    far.budget = budget;
    const size_t took = line.Write(reinterpret_cast<const uint8_t*>(queue.data()), queue.size());
    FUZZ_CHECK(took <= queue.size());
    if (!queue.empty()) doorTalking = true;
    taken += queue.substr(0, took);
    queue.erase(0, took);
  };
  // What one read brings: what the probe kept alone once the door has
  // talked, else that ahead of the line's next block.
  auto read = [&] { line.Read(delivered); };
  auto checkWire = [&] {
    // Nothing lost, nothing doubled: the wire is a prefix of what is owed,
    // and the line says it owes more exactly while it is one.
    const std::string owed = probe + coded(taken);
    FUZZ_CHECK(far.wire.size() <= owed.size());
    FUZZ_CHECK(owed.compare(0, far.wire.size(), far.wire) == 0);
    FUZZ_CHECK(line.HasOwnOutput() == (far.wire.size() < owed.size()));
    // A character counts as taken only once the line has begun it.
    if (!taken.empty() && utf8)
      FUZZ_CHECK(far.wire.size() > probe.size() + Encoded(taken.substr(0, taken.size() - 1)).size());
  };

  while (in.n > 0) {
    switch (in.Byte() % 5) {
      case 0: queue += in.Bytes(in.Byte()); break;
      case 1: offer(in.Byte()); break;
      case 2: {
        const Block b = BlockFrom(in);
        Append(sent, b);
        far.blocks.push_back(b);
        read();
        break;
      }
      case 3: {
        far.budget = in.Byte();
        FUZZ_CHECK(line.Write(nullptr, 0) == 0);
        break;
      }
      case 4: read(); break;
    }
    checkWire();
  }
  // The worker goes on until the line has taken everything.
  for (int rounds = 0; (!queue.empty() || line.HasOwnOutput()) && rounds < 4; ++rounds) offer(kAll);
  FUZZ_CHECK(queue.empty() && !line.HasOwnOutput());
  FUZZ_CHECK(far.wire == probe + coded(taken));
  // A broken byte at the end closes a sequence left open.
  const Block last = {{'!', 0x04}};
  Append(sent, last);
  far.blocks.push_back(last);
  // Each read brings the keys the probe kept or one block.
  for (size_t reads = far.blocks.size() + 1; reads > 0; --reads) read();
  FUZZ_CHECK(far.blocks.empty());

  // In: the door got the caller's bytes less the reports, decoded. The
  // probe's are the first of them; the broken byte at the end gives up an
  // answer begun, so nothing is held back.
  int wanted = autoCharset ? pc::uart::kProbeReports : 0;
  std::vector<CursorReport> all;
  const Block expected = WithoutReports(sent, wanted, all);
  FUZZ_CHECK(all.size() >= reports.size() && std::equal(reports.begin(), reports.end(), all.begin()));
  FUZZ_CHECK(Same(delivered, utf8 ? DecodedStream(expected) : expected));
  if (all.empty()) FUZZ_CHECK(Same(expected, sent));

  if (!utf8) return 0;
  // Round trip: the line's UTF-8, decoded in pieces, is the door's bytes.
  const std::string ours = far.wire.substr(probe.size());
  pc::uart::Utf8Decoder decoder;
  std::string back;
  for (size_t pos = 0, cut = 1; pos < ours.size(); pos += cut, cut = cut % 7 + 1) {
    const size_t n = std::min(cut, ours.size() - pos);
    decoder.Decode(reinterpret_cast<const uint8_t*>(ours.data() + pos), n, back);
  }
  FUZZ_CHECK(!decoder.Pending());
  std::string door = taken;
  for (char& c : door) {
    if (c == '\x7f') c = '?';
    if (c == '\xff') c = ' ';
  }
  FUZZ_CHECK(back == door);
  // And what the caller's UTF-8 became goes out as that UTF-8 again; the
  // caller's U+00A0 is the PC's 0xFF, whose glyph is a blank, sent as a
  // space like any other 0xFF of the door's.
  const std::string typed = Plain(sent);
  const pc::uart::Cp437Encoder encoder;
  for (size_t i = 0; i + 1 < typed.size(); ++i) {
    std::string one;
    pc::uart::Utf8Decoder d;
    const size_t length = (static_cast<uint8_t>(typed[i]) & 0xE0) == 0xC0   ? 2
                          : (static_cast<uint8_t>(typed[i]) & 0xF0) == 0xE0 ? 3
                                                                            : 0;
    if (length == 0 || i + length > typed.size()) continue;
    d.Decode(reinterpret_cast<const uint8_t*>(typed.data() + i), length, one);
    if (d.Pending() || one.size() != 1 || one[0] == '?') continue;
    const std::string_view utf8Typed(typed.data() + i, length);
    FUZZ_CHECK(encoder.Of(static_cast<uint8_t>(one[0])) == (one[0] == '\xff' ? " " : utf8Typed));
  }
  return 0;
}
