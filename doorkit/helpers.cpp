/*
 * Converts numbers to and from text, pads and upper-cases text, and tests for files, with no state
 * kept between calls. Text results are new values, so the arguments stay unchanged. The plain
 * number parser relies on the checked one.
 */
#include "doorkit/helpers.h"

#include <algorithm>

#include "platform/dos/files.h"

Text NumToText(int32_t n) {
  char buf[16];
  int len = 0;
  // Negated as unsigned because the magnitude of -2147483648 does not fit in int32_t.
  uint32_t v = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  do {
    buf[len++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  Text r;
  if (n < 0) r.push_back('-');
  while (len > 0) r.push_back(static_cast<unsigned char>(buf[--len]));
  return r;
}

bool TextToNumChecked(const Text& s, int32_t& value) {
  value = 0;
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i < n && s[i] == '$') {
    ++i;
    if (i == n) return false;
    uint64_t v = 0;
    for (; i < n; ++i) {
      unsigned char c = s[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else return false;
      v = v * 16 + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFull) return false;
    }
    uint32_t bits = static_cast<uint32_t>(v);
    // All 32-bit patterns are accepted, so $FFFFFFFF gives -1 and -$FFFFFFFF gives 1.
    value = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
  }
  if (i == n) return false;
  int64_t v = 0;
  for (; i < n; ++i) {
    unsigned char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // 2147483648 must pass here, as it is valid once negated; stopping beyond it keeps v from
    // overflowing on long digit runs.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t TextToNum(const Text& s) {
  int32_t v;
  return TextToNumChecked(s, v) ? v : 0;
}

Text PadRight(const Text& s, uint8_t width) {
  size_t w = std::min<size_t>(width, 50);
  if (s.size() >= w) return Text(s.view().substr(0, w));
  Text r(s.view());
  while (r.size() < w) r.push_back(' ');
  return r;
}

Text PadLeft(const Text& s, uint8_t width) {
  size_t w = std::min<size_t>(width, 50);
  // Text that is too long keeps its left end, as in PadRight: 12345 at width 3 gives 123.
  if (s.size() >= w) return Text(s.view().substr(0, w));
  Text r;
  for (size_t k = s.size(); k < w; ++k) r.push_back(' ');
  r.append(s.view());
  return r;
}

Text UpperCase(const Text& s) {
  Text r(s.capacity());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    r.push_back(c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c);
  }
  return r;
}

bool FileExists(const Text& name) {
  // A name with a wildcard counts as absent, without asking the disk.
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == '*' || name[i] == '?') return false;
  return pc::dos::IsExistingFile(name.view());
}

// Any nonzero value counts as set, so 5 becomes 0, then 1.
void Toggle(uint8_t& flag) { flag = flag != 0 ? 0 : 1; }
