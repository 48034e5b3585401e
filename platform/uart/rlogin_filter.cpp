#include "platform/uart/rlogin_filter.h"

namespace pc::uart {
namespace {

constexpr uint8_t kMagic[4] = {0xFF, 0xFF, 's', 's'};
constexpr int kEscape = 12;

}  // namespace

void RloginFilter::Feed(const uint8_t* in, size_t n, std::vector<RxByte>& out) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (matched_ >= 4) {
      if (++matched_ == kEscape) matched_ = 0;
      continue;
    }
    if (b == kMagic[matched_]) {
      ++matched_;
      continue;
    }
    // Not an escape after all: what was held is the caller's. Of 0xFF 0xFF
    // 0xFF the escape may still begin at the second.
    if (matched_ == 2 && b == 0xFF) {
      out.push_back({0xFF, 0});
      continue;
    }
    for (int k = 0; k < matched_; ++k) out.push_back({kMagic[k], 0});
    matched_ = 0;
    if (b == kMagic[0]) matched_ = 1;
    else out.push_back({b, 0});
  }
}

}  // namespace pc::uart
