// Code page 437 on a line to a UTF-8 terminal: the door's bytes become UTF-8
// on their way out, and what the caller types in UTF-8 becomes code page 437
// bytes on its way in. Pure coders on blocks of bytes; CharsetLine applies
// them between the chip and a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::uart {

// Code page 437 to UTF-8, with the glyphs the screen draws. The C0 controls
// stay as they are: on a line they are the terminal's controls (ESC, CR,
// LF, BS, BEL), not the glyphs a PC's screen shows for them.
class Cp437Encoder {
 public:
  Cp437Encoder();

  // The encoding of one character: 1 to 3 bytes.
  std::string_view Of(uint8_t c) const { return {codes_[c].bytes, codes_[c].size}; }
  // Appends the encoding of in[0, n) to out.
  void Encode(const uint8_t* in, size_t n, std::string& out) const;

 private:
  struct Code {
    char bytes[4];
    uint8_t size;
  };
  Code codes_[256];
};

// UTF-8 to code page 437, one state machine over classes of bytes. A
// character code page 437 cannot show becomes '?'; so does a character
// whose glyph is one of the control range (U+2190 "←" is the glyph of ESC,
// and typing it must not be an escape). A malformed sequence becomes one
// '?' for each maximal ill-formed part (overlong forms, surrogates, code
// points past U+10FFFF, stray continuation bytes, a sequence cut short).
// ASCII, controls and DEL included, passes unchanged. A sequence may be
// split over any number of blocks.
class Utf8Decoder {
 public:
  // Appends the code page 437 bytes of in[0, n) to out; a sequence left
  // open at the end waits for the next block.
  void Decode(const uint8_t* in, size_t n, std::string& out);
  // The sequence left open will not be continued (a byte that is no part of
  // it is coming another way): '?' when there was one.
  void Flush(std::string& out);
  bool Pending() const { return state_ != 0; }

 private:
  uint8_t state_ = 0;
  char32_t code_ = 0;
};

}  // namespace pc::uart
