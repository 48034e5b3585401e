/*
 * Checks the melody compiler from three sides: bad texts must give an error naming the right line,
 * a two-section song must become the expected patterns, orders and effects, and compiled notes
 * must sound at their pitch. The pitch test goes through the whole chain, from text to module,
 * file image, player and samples. An empty string from the compiler means success.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "music/hsc_module.h"
#include "music/tune_renderer.h"
#include "tools/hscmake/melody.h"
#include "tools/hscmake/patches.h"

namespace {

std::string Compile(const std::string& text, hsc::Module* m) { return hscmake::CompileMelody(text, m); }

TEST(Melody, MistakesAreReportedWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The repeat limit is 3200 rows, which is 50 patterns of 64. So *3201 is refused at the note
  // itself, while *3200 and one more row pass there and fail as a 51st pattern, reported on the
  // section's line.
  const Case cases[] = {
      {"speed 17\n", "line 1: speed takes"},
      {"speed\n", "line 1: speed takes"},
      {"voice 10 organ\n", "line 1: voice takes a channel"},
      {"voice 1 kazoo\n", "line 1: no patch \"kazoo\" (there are organ, piano"},
      {"1: C-4\n", "line 1: rows belong to a section"},
      {"section a\nspeed 3\n", "line 2: speed and voices come before"},
      {"song a\n", "line 1: the song line comes after"},
      {"voice 1 organ\nsection a\n1: C-4\nsong a\n1: D-4\n", "line 5: nothing may follow"},
      {"voice 1 organ\nsection a\n1: H-4\nsong a\n", "line 3: \"H-4\" is not a note"},
      {"voice 1 organ\nsection a\n1: E#4\nsong a\n", "line 3: \"E#4\" is not a note"},
      {"voice 1 organ\nsection a\n1: C-4x\nsong a\n", "line 3: \"C-4x\" is not a note"},
      {"voice 1 organ\nsection a\n1: C-0\nsong a\n", "line 3: C-0 is outside"},
      {"voice 1 organ\nsection a\n1: C#8\nsong a\n", "line 3: C#8 is outside"},
      {"voice 1 organ\nsection a\n1: C-4*\nsong a\n", "line 3: \"C-4*\": a repeat count"},
      {"voice 1 organ\nsection a\n1: C-4*0\nsong a\n", "line 3: \"C-4*0\": a repeat count"},
      {"voice 1 organ\nsection a\n1: C-4\n", "line 3: the text ends without a song line"},
      {"voice 1 organ\nsection a\n1: C-4\nsection a\n", "line 4: section a is already defined on line 2"},
      {"voice 1 organ\nsection a\n1: C-4\nsong b\n", "line 4: no section named b"},
      {"voice 1 organ\nvoice 2 bass\nsection a\n1: C-4 ---\n2: C-3\nsong a\n",
       "line 3: section a: channel 2 has 1 rows, the channels before it 2"},
      {"section a\n1: C-4\nsong a\n", "line 1: section a: channel 1 plays notes but has no voice"},
      {"section a\nsong a\n", "line 1: section a has no rows"},
      {"tempo 3\n", "line 1: \"tempo\" starts no known line"},
      {"voice 1 organ\nsection a\n1: C-4*3201\nsong a\n", "line 3: \"C-4*3201\": a repeat count"},
      {"voice 1 organ\nsection a\n1: C-4*3200 ---\nsong a\n", "line 2: the song needs more than the 50 patterns"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // One short section played 51 times needs a single pattern, so this breaks the limit on orders
  // and not the one on patterns. The table keeps a pointer into this string, which must therefore
  // stay unchanged until the loop is done.
  std::string longSong = "voice 1 organ\nsection a\n1: C-4\nsong";
  for (int i = 0; i < 51; ++i) longSong += " a";
  all.push_back({longSong.c_str(), "line 4: the song is longer than the 50 orders"});
  for (const Case& c : all) {
    hsc::Module m;
    std::string e = Compile(c.text, &m);
    // Only the start of the message is compared, so an expected text may stop before the details.
    EXPECT_EQ(e.substr(0, std::string(c.error).size()), c.error) << c.text << "\n=> " << e;
  }
}

TEST(Melody, SectionsBecomePatternsAndTheSongTheOrderList) {
  hsc::Module m;
  std::string text =
      "# two sections, the first longer than a pattern\n"
      "speed 3\n"
      "voice 1 organ   # melody\n"
      "voice 3 bass\n"
      "section long\n"
      "1: C-4 D#4 === ---*97\n"
      "3: A-2*50\n"
      "3: ---*50\n"
      "section short\n"
      "1: C#0 C-8 B-7\n"
      "song long short long\n";
  ASSERT_EQ(Compile(text, &m), "");
  ASSERT_EQ(m.patterns.size(), 3u);
  // "long" has 3 + 97 = 100 rows in channel 1, and the two lines for channel 3 join to 50 + 50.
  // That makes patterns 0 (64 rows) and 1 (36 rows); "short" is pattern 2. Playing "long" again
  // repeats its orders without new patterns.
  EXPECT_EQ(m.orders, (std::vector<uint8_t>{0, 1, 2, 0, 1}));
  EXPECT_EQ(m.instruments[0], hscmake::FindPatch("organ")->instrument);
  // Each voice fills the slot of its own channel, so the unused channel 2 leaves an empty
  // instrument between the two.
  EXPECT_EQ(m.instruments[1], hsc::Instrument{});
  EXPECT_EQ(m.instruments[2], hscmake::FindPatch("bass")->instrument);

  const hsc::Pattern &p0 = m.patterns[0], &p1 = m.patterns[1], &p2 = m.patterns[2];
  EXPECT_EQ(p0.cells[0][0].note, hsc::NoteByte(4, 0));
  EXPECT_EQ(p0.cells[1][0].note, hsc::NoteByte(4, 3));
  EXPECT_EQ(p0.cells[2][0].note, hsc::kNoteOff);
  EXPECT_EQ(p0.cells[3][0].note, hsc::kNoteNone);
  EXPECT_EQ(p0.cells[0][2].note, hsc::NoteByte(2, 9));
  EXPECT_EQ(p0.cells[49][2].note, hsc::NoteByte(2, 9));
  EXPECT_EQ(p0.cells[50][2].note, hsc::kNoteNone);
  // Tempo at the start of each section; the second half of "long" (36
  // rows) and "short" (3 rows) end their patterns early.
  EXPECT_EQ(p0.cells[0][0].effect, hsc::kEffectSpeed | 2);
  EXPECT_EQ(p1.cells[0][0].effect, hsc::kEffectNone);
  // Row 35 is the last of the 36. The break is in the second channel and the speed in the first,
  // so the two would not collide even in a section of one row.
  EXPECT_EQ(p1.cells[35][1].effect, hsc::kEffectPatternBreak);
  // The effect holds the speed less one: speed 3 is stored as 2.
  EXPECT_EQ(p2.cells[0][0].effect, hsc::kEffectSpeed | 2);
  EXPECT_EQ(p2.cells[2][1].effect, hsc::kEffectPatternBreak);
  EXPECT_EQ(p2.cells[0][0].note, 1);
  EXPECT_EQ(p2.cells[1][0].note, hsc::kHighestNote);
  for (const hsc::Pattern* p : {&p0, &p1}) {
    for (int r = 0; r < hsc::kRows; ++r) {
      for (int ch = 0; ch < hsc::kChannels; ++ch) {
        // These two cells are the only ones in "long" that may carry an effect.
        bool expected = (p == &p0 && r == 0 && ch == 0) || (p == &p1 && r == 35 && ch == 1);
        if (!expected) {
          EXPECT_EQ(p->cells[r][ch].effect, 0) << r << " " << ch;
        }
      }
    }
  }

  std::vector<uint8_t> image = hsc::Serialize(m);
  EXPECT_EQ(image.size(), hsc::kHeaderBytes + 3 * hsc::kPatternBytes);
  EXPECT_EQ(hsc::Check(image.data(), image.size()), "");
}

// The frequency of a held sine note as the real player sounds it, from
// the zero crossings of one second of its output.
double MeasuredPitch(const std::string& note) {
  hsc::Module m;
  // One note and 63 empty rows fill a pattern exactly, so nothing releases the note or cuts the
  // pattern short.
  std::string e = hscmake::CompileMelody("voice 1 sine\nsection a\n1: " + note + " ---*63\nsong a\n", &m);
  EXPECT_EQ(e, "");
  std::vector<uint8_t> image = hsc::Serialize(m);
  music::TuneRenderer r;
  EXPECT_TRUE(r.Load(image.data(), image.size()));
  r.Start(music::TuneRenderer::kSampleRate);
  std::vector<int16_t> s(music::TuneRenderer::kSampleRate * 3 / 2);
  r.Render(s.data(), s.size());
  double first = -1, last = -1;
  int crossings = 0;
  // The first half second is skipped to let the note settle, which leaves one second to measure.
  for (size_t i = music::TuneRenderer::kSampleRate / 2; i + 1 < s.size(); ++i) {
    if (s[i] < 0 && s[i + 1] >= 0) {
      // Places the crossing between two samples by a straight line: from -30 to 10 it lies at i +
      // 30 / 40, or i + 0.75.
      double t = i + static_cast<double>(-s[i]) / (s[i + 1] - s[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // Fewer than two crossings span no period; the 0 then fails the caller's comparison.
  if (crossings < 2) return 0;
  // Counting only upward crossings gives one per period, and n of them enclose n - 1 periods: 441
  // crossings over exactly one second are 440 Hz.
  return (crossings - 1) * music::TuneRenderer::kSampleRate / (last - first);
}

TEST(Melody, NotesSoundAtTheirPitch) {
  const std::pair<const char*, double> notes[] = {
      {"A-4", 440.0}, {"C-4", 261.63}, {"C#4", 277.18}, {"B-3", 246.94}, {"G-2", 98.0}, {"E-6", 1318.5},
  };
  // The sound chip's note table is close to equal temperament, not on it.
  for (auto [note, hz] : notes) {
    double got = MeasuredPitch(note);
    // The 1.2 percent allows A-4 about 5.3 Hz either way, far less than the nearly 6 percent
    // between semitones, so a note off by one still fails.
    EXPECT_NEAR(got, hz, hz * 0.012) << note;
  }
}

}  // namespace
