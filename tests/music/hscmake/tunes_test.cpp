// The demo tunes: what is committed is what their melody sources make, and
// libadplug's own loader (a second reader of the format) takes them and
// plays them.
#include <adplug/adplug.h>
#include <adplug/emuopl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "music/hsc_module.h"
#include "tests/support/files.h"
#include "tools/hscmake/melody.h"

namespace {

const char* const kTunes[] = {"tune1", "tune2", "tune3"};

TEST(DemoTunes, AreWhatTheirSourcesMake) {
  for (const char* t : kTunes) {
    std::string base = std::string(VIREO_TUNES_DIR) + "/" + t;
    std::string text = test_support::ReadFile(base + ".txt");
    ASSERT_FALSE(text.empty()) << base << ".txt";
    hsc::Module m;
    ASSERT_EQ(hscmake::CompileMelody(text, &m), "") << t;
    std::vector<uint8_t> made = hsc::Serialize(m);
    EXPECT_EQ(std::string(made.begin(), made.end()), test_support::ReadFile(base + ".hsc"))
        << t << ".hsc is stale: cmake --build BUILD --target tunes";
  }
}

TEST(DemoTunes, PlayInTheLibrarysOwnPlayer) {
  for (const char* t : kTunes) {
    SCOPED_TRACE(t);
    CEmuopl opl(44100, true, false);
    std::unique_ptr<CPlayer> player(CAdPlug::factory(std::string(VIREO_TUNES_DIR) + "/" + t + ".hsc", &opl));
    ASSERT_NE(player, nullptr);
    EXPECT_NE(player->gettype().find("HSC"), std::string::npos) << player->gettype();
    // Two seconds, stepped the way a player program steps it.
    std::vector<short> buf(44100 / 18);
    double sum = 0;
    size_t n = 0;
    for (int step = 0; step < 36; ++step) {
      player->update();
      opl.update(buf.data(), static_cast<int>(buf.size()));
      for (short v : buf) sum += static_cast<double>(v) * v;
      n += buf.size();
    }
    EXPECT_GT(std::sqrt(sum / n), 300.0);
  }
}

}  // namespace
