// A UART with nothing plugged in: no carrier, no CTS or DSR, and whatever it
// sends goes nowhere.
#include "platform/uart/lines.h"

namespace pc::uart {
namespace {

class NullLine final : public Line {
 public:
  std::string Open() override { return {}; }
  WaitSet Wait() const override { return {}; }
  void Read(std::vector<RxByte>&) override {}
  size_t Write(const uint8_t*, size_t n) override { return n; }
  uint8_t ModemInputs() const override { return 0; }
  void SetPins(const LinePins&) override {}
  void Close() override {}
};

}  // namespace

std::unique_ptr<Line> MakeNullLine() { return std::make_unique<NullLine>(); }

}  // namespace pc::uart
