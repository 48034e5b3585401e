/*
 * Probes the current LC_CTYPE locale through the C library's conversion functions, both to
 * classify its character set and to choose a drawable character for each code page 437 code.
 */
#include "platform/screen/locale_charset.h"

#include <langinfo.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/screen/screen.h"

namespace pc::screen {

LocaleCharset CurrentLocaleCharset() {
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return LocaleCharset::kUtf8;
  if (MB_CUR_MAX > 1) return LocaleCharset::kOther;
  // One high byte that decodes by itself is enough to rule out plain ASCII.
  for (int b = 0x80; b < 0x100; ++b) {
    char c = static_cast<char>(b);
    wchar_t wc;
    std::mbstate_t state{};
    if (std::mbrtowc(&wc, &c, 1, &state) == 1) return LocaleCharset::kOther;
  }
  return LocaleCharset::kAscii;
}

void LocaleGlyphs(wchar_t (&glyphs)[256]) {
  for (int c = 0; c < 256; ++c) {
    wchar_t u = static_cast<wchar_t>(Cp437ToUnicode(static_cast<uint8_t>(c)));
    char mb[MB_LEN_MAX];
    std::mbstate_t state{};
    // Only the success of the conversion counts; the bytes in mb are dropped.
    bool shown = u < 0x80 || std::wcrtomb(mb, u, &state) != static_cast<size_t>(-1);
    glyphs[c] = shown ? u : static_cast<wchar_t>(AsciiStandIn(static_cast<uint8_t>(c)));
  }
}

}  // namespace pc::screen
