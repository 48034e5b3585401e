/*
 * Undoes PARMRK marking with a state table, one byte per call; the state outlives the call, so a
 * mark split across two reads still decodes.
 */
#include "platform/uart/parmrk.h"

namespace pc::uart {

// Rows: state; columns: byte FF, byte 00, any other byte.
const MarkDecoder::Step MarkDecoder::kTable[3][3] = {
    /* kData    */ {{Action::kNone, State::kMark}, {Action::kEmit, State::kData}, {Action::kEmit, State::kData}},
    /* kMark    */ {{Action::kEmit, State::kData}, {Action::kNone, State::kMarkNul}, {Action::kEmit, State::kData}},
    /* kMarkNul */ {{Action::kError, State::kData}, {Action::kBreak, State::kData}, {Action::kError, State::kData}},
};

void MarkDecoder::Feed(uint8_t b, bool parityOn, std::vector<RxByte>& out) {
  const int column = b == 0xFF ? 0 : b == 0x00 ? 1 : 2;
  // Rows are picked by enumerator value, so their order must match State.
  const Step& s = kTable[static_cast<int>(state_)][column];
  switch (s.action) {
    case Action::kNone: break;
    case Action::kEmit: out.push_back({b, 0}); break;
    // The mark doesn't tell the two errors apart, so parityOn decides: FF 00 41 gives 41 with
    // kLsrPe, or kLsrFe without parity.
    case Action::kError: out.push_back({b, parityOn ? reg::kLsrPe : reg::kLsrFe}); break;
    case Action::kBreak: out.push_back({0, reg::kLsrBi}); break;
  }
  state_ = s.next;
}

}  // namespace pc::uart
