// The marks a terminal device puts in the data with PARMRK.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uart/parmrk.h"

namespace pc::uart {
namespace {

using namespace reg;

TEST(ParityMarks, DecodeDataErrorsAndBreaks) {
  struct Case {
    std::string raw;
    bool parityOn;
    std::vector<std::pair<uint8_t, uint8_t>> want;  // character, LSR error bits
  } cases[] = {
      {"AB", false, {{'A', 0}, {'B', 0}}},
      {std::string("\0", 1), false, {{0, 0}}},
      {"\xFF\xFF", false, {{0xFF, 0}}},
      {std::string("\xFF\x00\x00", 3), false, {{0, kLsrBi}}},
      {std::string("\xFF\x00Q", 3), false, {{'Q', kLsrFe}}},
      {std::string("\xFF\x00Q", 3), true, {{'Q', kLsrPe}}},
      {std::string("\xFF\x00\xFF", 3), true, {{0xFF, kLsrPe}}},
      {std::string("a\xFF\xFF\xFF\x00\x00z", 7), false, {{'a', 0}, {0xFF, 0}, {0, kLsrBi}, {'z', 0}}},
  };
  for (const Case& c : cases) {
    // Bytes come one at a time, as a mark split across two reads would.
    MarkDecoder d;
    std::vector<RxByte> out;
    for (char ch : c.raw) d.Feed(static_cast<uint8_t>(ch), c.parityOn, out);
    ASSERT_EQ(out.size(), c.want.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].ch, c.want[i].first) << i;
      EXPECT_EQ(out[i].errors, c.want[i].second) << i;
    }
  }
}

}  // namespace
}  // namespace pc::uart
