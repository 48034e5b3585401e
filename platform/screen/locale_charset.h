// The host terminal's character set, as the locale (LC_CTYPE) names it:
// what the console may draw there, and how the bytes typed there read.
#pragma once

#include <cstdint>

namespace pc::screen {

enum class LocaleCharset {
  kUtf8,   // UTF-8: every glyph; a byte that is no UTF-8 is not text
  kAscii,  // the C locale: ASCII only; no byte from 0x80 on is text
  kOther,  // another character set (Latin-1, ...): its own characters
};

// The character set of the locale in effect now.
LocaleCharset CurrentLocaleCharset();

// What the terminal is given for each code page 437 character in the
// locale in effect now: the glyph where its character set has one, the
// ASCII stand-in otherwise.
void LocaleGlyphs(wchar_t (&glyphs)[256]);

}  // namespace pc::screen
