/*
 * Checks the validation of HSC module images and the limits of building them. Most of the work is
 * in one table: each case takes the bytes of a plain valid module, usually damages them in place,
 * and hands them to hsc::Check, whose text is compared with what the case expects. The edits reach
 * into the raw bytes through offset helpers because several of these states go past what a module
 * can be serialized with. Two smaller tests pin the note numbering and the sizes Serialize
 * accepts.
 */
#include <gtest/gtest.h>

#include <functional>

#include "music/hsc_module.h"
#include "tests/music/support.h"

namespace {

// A module of `patterns` empty patterns played in order.
hsc::Module Plain(int patterns) {
  hsc::Module m;
  m.patterns.resize(patterns);
  // Order i plays pattern i, so Plain(2) fills orders 0 and 1 and an edit can plant its own entry
  // at order 2. The 51-pattern case grows the bytes of Plain(50) instead, since Serialize returns
  // nothing for 51 orders.
  for (int p = 0; p < patterns; ++p) m.orders.push_back(static_cast<uint8_t>(p));
  return m;
}

// The order table lies directly behind the instrument table, one byte an entry.
size_t OrderAt(int i) { return hsc::kInstruments * hsc::kInstrumentBytes + i; }
size_t CellAt(int pattern, int row, int ch) {
  // Cells run row by row, two bytes each: the note at the returned offset, the effect or
  // instrument number at the one after it.
  return hsc::kHeaderBytes + pattern * hsc::kPatternBytes + (row * hsc::kChannels + ch) * 2;
}

struct Case {
  const char* name;
  std::function<std::vector<uint8_t>()> image;
  const char* problem;  // nullptr: the module passes
};

TEST(HscCheck, FollowsTheSongTheWayThePlayerDoes) {
  auto edit = [](int patterns, const std::function<void(std::vector<uint8_t>&)>& f) {
    // Copies the count and the edit: the image is built later, in the loop, when the temporary
    // passed as f is gone.
    return [=] {
      std::vector<uint8_t> b = hsc::Serialize(Plain(patterns));
      f(b);
      return b;
    };
  };
  const Case cases[] = {
      {"one pattern", edit(1, [](auto&) {}), nullptr},
      {"fifty patterns", edit(50, [](auto&) {}), nullptr},
      {"nothing but the header", [] { return std::vector<uint8_t>(hsc::kHeaderBytes); }, "too short"},
      {"empty file", [] { return std::vector<uint8_t>(); }, "too short"},
      {"last pattern cut short", edit(2, [](auto& b) { b.resize(b.size() - 1); }), "whole pattern"},
      {"one byte too many", edit(2, [](auto& b) { b.push_back(0); }), "whole pattern"},
      {"fifty-one patterns", edit(50, [](auto& b) { b.resize(b.size() + hsc::kPatternBytes); }), "at most 50"},
      {"order names a pattern past the end", edit(2, [](auto& b) { b[OrderAt(1)] = 2; }), "names pattern 2"},
      {"file cut after a whole pattern", edit(3, [](auto& b) { b.resize(b.size() - hsc::kPatternBytes); }),
       "names pattern 2"},
      {"order names a pattern HSC cannot hold", edit(1, [](auto& b) { b[OrderAt(0)] = 0x70; }), "names pattern 112"},
      {"song that is empty", edit(1, [](auto& b) { b[OrderAt(0)] = hsc::kOrderEnd; }), "not a pattern"},
      {"goto onto the end marker", edit(1, [](auto& b) { b[OrderAt(1)] = hsc::kOrderGoto | 2; }), "not a pattern"},
      {"goto onto a pattern", edit(2, [](auto& b) { b[OrderAt(2)] = hsc::kOrderGoto | 1; }), nullptr},
      // The player's loader makes an end of an entry naming an order or a
      // pattern past the file's patterns: a goto at order 0 past them then
      // restarts the song at that end, where no pattern is.
      {"goto at order 0 past the patterns",
       edit(1,
            [](auto& b) {
              b[OrderAt(0)] = hsc::kOrderGoto | 3;
              // Every other entry names the one existing pattern, so only order 0 can be the cause
              // of the complaint.
              for (int i = 1; i < hsc::kOrderBytes; ++i) b[OrderAt(i)] = 0;
            }),
       "order 0 is not a pattern number once the player has ended the song"},
      {"goto past the patterns later, which the player takes for the end",
       edit(2,
            [](auto& b) {
              b[OrderAt(2)] = hsc::kOrderGoto | 5;
              b[OrderAt(5)] = 1;
            }),
       nullptr},
      // Behind the end marker nothing is played, whatever it holds.
      {"rubbish after the end", edit(1, [](auto& b) { b[OrderAt(5)] = 0x70; }), nullptr},
      {"jump reaches an order past the end",
       edit(1,
            [](auto& b) {
              b[CellAt(0, 10, 4) + 1] = hsc::kEffectPositionJump | 5;
              // Pattern 9 is planted only at order 6, so the expected message needs the check to
              // follow the jump with parameter 5 that far.
              b[OrderAt(6)] = 9;
            }),
       "names pattern 9"},
      {"instrument past the 128th",
       edit(1,
            [](auto& b) {
              b[CellAt(0, 3, 2)] = hsc::kNoteSetInstrument;
              // Instruments count from 0, so 128 is the first number out of range and 127, in the
              // next case, the last good one.
              b[CellAt(0, 3, 2) + 1] = 128;
            }),
       "instrument 128"},
      {"instrument 127",
       edit(1,
            [](auto& b) {
              b[CellAt(0, 3, 2)] = hsc::kNoteSetInstrument;
              b[CellAt(0, 3, 2) + 1] = 127;
            }),
       nullptr},
      // A pattern the song never plays is not the player's concern.
      {"bad instrument in a pattern never played",
       edit(2,
            [](auto& b) {
              b[OrderAt(1)] = hsc::kOrderEnd;
              b[CellAt(1, 0, 0)] = hsc::kNoteSetInstrument;
              b[CellAt(1, 0, 0) + 1] = 200;
            }),
       nullptr},
      {"the demo tune",
       [] { return test_support::Bytes(test_support::ReadFile(test_support::TunesDir() / "tune1.hsc")); }, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = c.image();
    std::string why = hsc::Check(b.data(), b.size());
    // Only a phrase of the message is matched, so its wording may change around it; a passing
    // module must give an empty string.
    if (c.problem) EXPECT_NE(why.find(c.problem), std::string::npos) << c.name << ": " << why;
    else EXPECT_EQ(why, "") << c.name;
  }
}

// The number is octave * 12 + semitone, as 4 * 12 + 9 = 57, and -1 outside 1 to 96. Semitone 12 is
// refused rather than carried into the next octave.
TEST(HscCheck, NoteBytesCoverCSharp0ToC8) {
  EXPECT_EQ(hsc::NoteByte(0, 0), -1);  // C-0: a semitone below the player's first note
  EXPECT_EQ(hsc::NoteByte(0, 1), 1);
  EXPECT_EQ(hsc::NoteByte(4, 9), 57);
  EXPECT_EQ(hsc::NoteByte(8, 0), 96);
  EXPECT_EQ(hsc::NoteByte(8, 1), -1);
  EXPECT_EQ(hsc::NoteByte(3, 12), -1);
}

TEST(HscCheck, SerializeRefusesWhatTheFormatCannotHold) {
  EXPECT_TRUE(hsc::Serialize(Plain(0)).empty());
  hsc::Module m = Plain(1);
  m.orders.assign(51, 0);
  EXPECT_TRUE(hsc::Serialize(m).empty());
  // Fifty orders are the most accepted. All name pattern 0, which is stored once however often it
  // is played.
  m.orders.assign(50, 0);
  EXPECT_EQ(hsc::Serialize(m).size(), hsc::kHeaderBytes + hsc::kPatternBytes);
}

}  // namespace
