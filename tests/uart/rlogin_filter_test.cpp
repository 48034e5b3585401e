// The window-size escapes an RLogin client sends, taken out of the caller's
// bytes, however the reads cut them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uart/rlogin_filter.h"

namespace pc::uart {
namespace {

std::string Filter(const std::string& in, const std::vector<size_t>& cuts) {
  RloginFilter f;
  std::vector<RxByte> out;
  size_t from = 0;
  auto feed = [&](size_t to) {
    f.Feed(reinterpret_cast<const uint8_t*>(in.data()) + from, to - from, out);
    from = to;
  };
  for (size_t cut : cuts) feed(cut);
  feed(in.size());
  std::string s;
  for (const RxByte& b : out) s += static_cast<char>(b.ch);
  return s;
}

TEST(RloginFilter, WindowEscapesGoAndEveryOtherByteStays) {
  const std::string escape("\xff\xffss\x00\x19\x00\x50\x00\x00\x00\x00", 12);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {escape, ""},
      {"a" + escape + "b" + escape, "ab"},
      {"\xff"
       "a",
       "\xff"
       "a"},  // a lone 0xFF is the caller's
      {"\xff\xff"
       "a",
       "\xff\xff"
       "a"},  // so are two
      {"\xff\xff\xff"
       "a",
       "\xff\xff\xff"
       "a"},  // and three
      {"\xff\xffs"
       "a",
       "\xff\xffs"
       "a"},                      // half a magic
      {"\xff" + escape, "\xff"},  // an escape after a 0xFF of the caller's
      {"\xff\xffsx", "\xff\xffsx"},
      {std::string("\xff\xffss") + "\xff\xff\xff\xff\xff\xff\xff\xff" + "z", "z"},  // its sizes may be 0xFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(Filter(c.in, {}), c.out);
    std::vector<size_t> every;
    for (size_t i = 1; i < c.in.size(); ++i) every.push_back(i);
    EXPECT_EQ(Filter(c.in, every), c.out) << "one byte a read";
  }
}

}  // namespace
}  // namespace pc::uart
