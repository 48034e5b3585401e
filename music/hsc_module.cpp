// The module layout, its writer, and the check that follows the song the way
// the player walks it: a module passes when nothing the player can reach
// points outside the file.
#include "music/hsc_module.h"

#include <deque>

namespace hsc {
namespace {

const uint8_t* PatternData(const uint8_t* data, int pattern) {
  return data + kHeaderBytes + static_cast<size_t>(pattern) * kPatternBytes;
}

// The order the player lands on at position p and the pattern it plays
// there: an end entry restarts the song at order 0, a goto entry continues
// at its target, whose entry is then taken as the pattern number as it is.
struct Landing {
  int position;
  int pattern;
};

Landing Resolve(const uint8_t* orders, int p) {
  uint8_t e = orders[p];
  if (e >= kOrderFirstEnd) return {0, orders[0]};
  if (e & kOrderGoto) {
    int t = e & 0x7F;
    return {t, orders[t]};
  }
  return {p, e};
}

std::string Where(int pattern, int row, int channel) {
  return "pattern " + std::to_string(pattern) + " row " + std::to_string(row) + " channel " +
         std::to_string(channel + 1);
}

}  // namespace

int NoteByte(int octave, int semitone) {
  if (semitone < 0 || semitone > 11 || octave < 0) return -1;
  // The player's note 1 sounds C#0: its frequency table starts a semitone up.
  int n = octave * 12 + semitone;
  return n >= 1 && n <= kHighestNote ? n : -1;
}

std::vector<uint8_t> Serialize(const Module& m) {
  if (m.orders.empty() || m.orders.size() > kReachableOrders || m.patterns.empty() || m.patterns.size() > kMaxPatterns)
    return {};
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + m.patterns.size() * kPatternBytes);
  for (const Instrument& ins : m.instruments) out.insert(out.end(), ins.begin(), ins.end());
  out.insert(out.end(), m.orders.begin(), m.orders.end());
  out.resize(kHeaderBytes, kOrderEnd);
  for (const Pattern& p : m.patterns)
    for (const auto& row : p.cells)
      for (const Cell& c : row) {
        out.push_back(c.note);
        out.push_back(c.effect);
      }
  return out;
}

namespace {

// Follows the song from order 0 over the order list given, as the player
// walks it; empty when nothing it reaches points outside the file.
std::string Walk(const uint8_t* data, const uint8_t* orders, size_t count) {
  bool visited[kReachableOrders] = {};
  bool scanned[kMaxPatterns] = {};
  std::deque<int> todo{0};
  while (!todo.empty()) {
    int p = todo.front();
    todo.pop_front();
    if (visited[p]) continue;
    visited[p] = true;
    Landing l = Resolve(orders, p);
    if (l.pattern >= static_cast<int>(count)) {
      std::string what =
          l.position == p ? "order " + std::to_string(p)
                          : "order " + std::to_string(p) + " leads to order " + std::to_string(l.position) + ", which";
      if (l.pattern >= kOrderGoto) return what + " is not a pattern number";
      return what + " names pattern " + std::to_string(l.pattern) + ", but the file holds " + std::to_string(count) +
             " (truncated?)";
    }
    visited[l.position] = true;
    todo.push_back((l.position + 1) % kReachableOrders);
    if (scanned[l.pattern]) continue;
    scanned[l.pattern] = true;
    const uint8_t* cells = PatternData(data, l.pattern);
    for (int row = 0; row < kRows; ++row)
      for (int ch = 0; ch < kChannels; ++ch) {
        uint8_t note = cells[(row * kChannels + ch) * 2];
        uint8_t effect = cells[(row * kChannels + ch) * 2 + 1];
        if (note & kNoteSetInstrument) {
          if (effect >= kInstruments)
            return Where(l.pattern, row, ch) + " selects instrument " + std::to_string(effect) + " of 128";
        } else if ((effect & 0xF0) == kEffectPositionJump) {
          // The player lands one order past the jump's target; both are followed.
          int j = effect & 0x0F;
          todo.push_back(j);
          todo.push_back((j + 1) % kReachableOrders);
        }
      }
  }
  return "";
}

}  // namespace

std::string Check(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes + kPatternBytes)
    return "too short for an HSC module (" + std::to_string(size) + " bytes; one with a single pattern has " +
           std::to_string(kHeaderBytes + kPatternBytes) + ")";
  if ((size - kHeaderBytes) % kPatternBytes != 0)
    return "its " + std::to_string(size) + " bytes do not end on a whole pattern (truncated?)";
  size_t count = (size - kHeaderBytes) / kPatternBytes;
  if (count > kMaxPatterns) return "it holds " + std::to_string(count) + " patterns; HSC has at most 50";

  const uint8_t* orders = data + kInstruments * kInstrumentBytes;
  if (std::string why = Walk(data, orders, count); !why.empty()) return why;
  // The player's loader makes an end of every entry whose low seven bits
  // are past the patterns, a goto's target order included; the song it then
  // plays must hold too (a goto at order 0 to an order past them leaves an
  // end there, and the restart after it no pattern to play).
  uint8_t loaded[kOrderBytes];
  for (int i = 0; i < kOrderBytes; ++i) {
    const int low = orders[i] & 0x7F;
    loaded[i] = low >= kReachableOrders || low >= static_cast<int>(count) ? kOrderEnd : orders[i];
  }
  if (std::string why = Walk(data, loaded, count); !why.empty())
    return why + " once the player has ended the song at each entry naming an order or pattern past the file's " +
           std::to_string(count);
  return "";
}

}  // namespace hsc
