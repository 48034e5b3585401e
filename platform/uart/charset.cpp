#include "platform/uart/charset.h"

#include <cstring>

#include "platform/screen/screen.h"

namespace pc::uart {

// ---- out: code page 437 to UTF-8 ----------------------------------------------

Cp437Encoder::Cp437Encoder() {
  for (int c = 0; c < 256; ++c) {
    std::string s;
    // DEL is a glyph on the PC (the house); only the C0 range is control.
    if (c < 0x7F) s = std::string(1, static_cast<char>(c));
    else screen::AppendUtf8(s, screen::Cp437ToUnicode(static_cast<uint8_t>(c)));
    Code& code = codes_[c];
    code.size = static_cast<uint8_t>(s.size());
    std::memcpy(code.bytes, s.data(), s.size());
  }
}

void Cp437Encoder::Encode(const uint8_t* in, size_t n, std::string& out) const {
  for (size_t i = 0; i < n; ++i) out.append(codes_[in[i]].bytes, codes_[in[i]].size);
}

// ---- in: UTF-8 to code page 437 -----------------------------------------------

namespace {

// What a byte can be. The continuation bytes are split where the second
// byte after E0, ED, F0 and F4 is restricted.
enum ByteClass : uint8_t {
  kAscii,    // 00-7F
  kCont8,    // 80-8F
  kCont9,    // 90-9F
  kContAB,   // A0-BF
  kInvalid,  // C0, C1 (overlong leads), F5-FF (past U+10FFFF)
  kLead2,    // C2-DF
  kLeadE0,   // E0: next A0-BF, or it is overlong
  kLead3,    // E1-EC, EE, EF
  kLeadED,   // ED: next 80-9F, or it is a surrogate
  kLeadF0,   // F0: next 90-BF, or it is overlong
  kLead4,    // F1-F3
  kLeadF4,   // F4: next 80-8F, or it is past U+10FFFF
  kClasses
};

ByteClass ClassOf(uint8_t b) {
  if (b < 0x80) return kAscii;
  if (b < 0x90) return kCont8;
  if (b < 0xA0) return kCont9;
  if (b < 0xC0) return kContAB;
  if (b < 0xC2) return kInvalid;
  if (b < 0xE0) return kLead2;
  if (b == 0xE0) return kLeadE0;
  if (b == 0xED) return kLeadED;
  if (b < 0xF0) return kLead3;
  if (b == 0xF0) return kLeadF0;
  if (b < 0xF4) return kLead4;
  if (b == 0xF4) return kLeadF4;
  return kInvalid;
}

// Where the decoder stands: 0 between characters, else what the next byte
// must be.
enum State : uint8_t { kGround, kNeed1, kNeed2, kAfterE0, kAfterED, kNeed3, kAfterF0, kAfterF4, kStates };

enum class Act : uint8_t {
  kAscii,  // the byte itself
  kStart,  // a lead byte
  kMore,   // a continuation, more to come
  kDone,   // the last continuation: the character is complete
  kStray,  // a byte that starts nothing: '?'
  kBreak,  // the sequence ends early: '?', and the byte is read again from ground
};

struct Step {
  State next;
  Act act;
};

constexpr Step G(Act a) { return {kGround, a}; }
constexpr Step kBreakStep = {kGround, Act::kBreak};

// [state][class]: ASCII, 80-8F, 90-9F, A0-BF, invalid, C2-DF, E0, E1-EF, ED, F0, F1-F3, F4.
// clang-format off
constexpr Step kSteps[kStates][kClasses] = {
    /* ground */ {G(Act::kAscii), G(Act::kStray), G(Act::kStray), G(Act::kStray), G(Act::kStray),
                  {kNeed1, Act::kStart}, {kAfterE0, Act::kStart}, {kNeed2, Act::kStart}, {kAfterED, Act::kStart},
                  {kAfterF0, Act::kStart}, {kNeed3, Act::kStart}, {kAfterF4, Act::kStart}},
    /* need 1 */ {kBreakStep, G(Act::kDone), G(Act::kDone), G(Act::kDone), kBreakStep, kBreakStep, kBreakStep,
                  kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep},
    /* need 2 */ {kBreakStep, {kNeed1, Act::kMore}, {kNeed1, Act::kMore}, {kNeed1, Act::kMore}, kBreakStep,
                  kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep},
    /* E0 */ {kBreakStep, kBreakStep, kBreakStep, {kNeed1, Act::kMore}, kBreakStep, kBreakStep, kBreakStep,
              kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep},
    /* ED */ {kBreakStep, {kNeed1, Act::kMore}, {kNeed1, Act::kMore}, kBreakStep, kBreakStep, kBreakStep,
              kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep},
    /* need 3 */ {kBreakStep, {kNeed2, Act::kMore}, {kNeed2, Act::kMore}, {kNeed2, Act::kMore}, kBreakStep,
                  kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep},
    /* F0 */ {kBreakStep, kBreakStep, {kNeed2, Act::kMore}, {kNeed2, Act::kMore}, kBreakStep, kBreakStep,
              kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep},
    /* F4 */ {kBreakStep, {kNeed2, Act::kMore}, kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep,
              kBreakStep, kBreakStep, kBreakStep, kBreakStep, kBreakStep},
};
// clang-format on

// The payload bits of a lead byte, by its class.
constexpr uint8_t kLeadBits[kClasses] = {0, 0, 0, 0, 0, 0x1F, 0x0F, 0x0F, 0x0F, 0x07, 0x07, 0x07};

constexpr char kUnknown = '?';

char ToCp437(char32_t code) {
  const int c = screen::UnicodeToCp437(code);
  return c >= 0x80 ? static_cast<char>(c) : kUnknown;
}

}  // namespace

void Utf8Decoder::Decode(const uint8_t* in, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    ByteClass cls = ClassOf(b);
    Step step = kSteps[state_][cls];
    if (step.act == Act::kBreak) {
      out += kUnknown;
      step = kSteps[kGround][cls];
    }
    state_ = step.next;
    switch (step.act) {
      case Act::kAscii: out += static_cast<char>(b); break;
      case Act::kStart: code_ = b & kLeadBits[cls]; break;
      case Act::kMore: code_ = (code_ << 6) | (b & 0x3F); break;
      case Act::kDone: out += ToCp437((code_ << 6) | (b & 0x3F)); break;
      case Act::kStray: out += kUnknown; break;
      case Act::kBreak: break;  // replaced above
    }
  }
}

void Utf8Decoder::Flush(std::string& out) {
  if (state_ == kGround) return;
  state_ = kGround;
  out += kUnknown;
}

}  // namespace pc::uart
