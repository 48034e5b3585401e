// Every way a paging session ends, in pager1's theme with three operators:
// the bytes the caller receives after the menu, the local screen, the door
// information file written back, and the time the countdown and the fade
// take on the machine's clock.
#include <string>
#include <vector>

#include "pager_fixture.h"

namespace pager_test {
namespace {

// The machine's real clock, where a test uses it, runs twenty times faster
// than the host's: a countdown step takes 50 ms. The rate is read once, when
// the clock first starts, which is after this.
constexpr double kClockRate = 20;
const bool kFastClock = [] { return setenv("VIREO_CLOCK_RATE", "20", 1) == 0; }();

// Theme 1 with three operators: menu rows 14 to 16, choice row 18, prompt
// row 19, exit row 25.
const std::string kBlink = "\x1b[0m\x1b[5;31m";
const std::string kReset = "\x1b[0m";
const std::string kWait = Pos(18, 54);
const std::string kExit = Pos(25, 1);

std::string Chosen(int op) {
  return Pos(13 + op, 22) + kBlink + "Op" + std::to_string(op) + kReset + "\r\n" + Pos(18, 54) + kBlink +
         std::to_string(op) + kReset + "\r\n";
}

const std::string kPasswordPrompt = Pos(19, 38) + "\x1b[37mPassword\x1b[1;30m: \x1b[30m\r\n" + Pos(19, 48);
const std::string kReasonPrompt =
    Pos(19, 38) + std::string(21, ' ') + Pos(19, 38) + "\x1b[37mReason\x1b[1;30m: \x1b[37m" + Pos(19, 46);
const std::string kCountdown =
    Pos(18, 38) + std::string(28, ' ') + "\r\n" + Pos(18, 38) + "\x1b[37mSecs Reamaining\x1b[1;30m: \x1b[37m";
const std::string kNoResponse = Pos(18, 38) + std::string(20, ' ') + "\r\n" + Pos(18, 38) + "\x1b[37mNo response!!!\r\n";

std::string Steps(int from, int to) {
  std::string s;
  for (int k = from; k >= to; --k) s += Pos(18, 55) + "\x1b[37m" + std::to_string(k) + " ";
  return s;
}

class OutcomeTest : public PagerTest {
 protected:
  // What the caller received from the moment the menu waits for a choice.
  std::string AfterMenu() const {
    const std::string sent = Capture();
    const size_t at = sent.find(kWait);
    return at == std::string::npos ? "(the menu never waited) " + sent : sent.substr(at);
  }

  // The record written back, with the fields the door may change by itself
  // (time allowance) and the paged flag taken out; the rest must be as read.
  static std::string Unchanged(std::string record) {
    record.replace(kDiTimeAllowance, 4, 4, '\0');
    record[kDiPagedFlag] = 0;
    return record;
  }

  void ExpectPagedFlag(uint8_t want) {
    const std::string written = DoorFile();
    ASSERT_EQ(written.size(), static_cast<size_t>(kDoorInfoSize));
    EXPECT_EQ(static_cast<uint8_t>(written[kDiPagedFlag]), want);
    EXPECT_EQ(Unchanged(written), Unchanged(door_.bytes));
  }

  int64_t MachineMsDuring(const ScreenTheme& theme, std::optional<int>& code) {
    const int64_t before = pc::clock::MachineMicros();
    code = RunPager(theme);
    return (pc::clock::MachineMicros() - before) / 1000;
  }
};

TEST_F(OutcomeTest, EnterAtTheMenuLeavesWithoutPagingAndOtherKeysOnlyPutTheCursorBack) {
  const uint64_t inode = [&] {
    WriteFiles();
    return Inode(DoorPath());
  }();
  Type("x4\r");  // "4" is no operator of three
  ASSERT_EQ(RunPager(theme1), std::nullopt);
  EXPECT_EQ(AfterMenu(), kWait + kWait + kWait + kExit);
  EXPECT_EQ(DoorFile(), door_.bytes) << "nothing of the record changes";
  EXPECT_NE(Inode(DoorPath()), inode) << "but the door exit wrote it back";
  EXPECT_EQ(ScreenAttr(14, 22), 0x07) << "nothing is highlighted";
  EXPECT_FALSE(pc::console::KeyPressed());
}

TEST_F(OutcomeTest, AWrongPasswordEndsTheSessionAndIsNeverShown) {
  Type("1abc\r");
  ASSERT_EQ(RunPager(theme1), std::nullopt);
  EXPECT_EQ(AfterMenu(), kWait + Chosen(1) + kPasswordPrompt + "   \r\n" + Pos(19, 38) +
                             "\x1b[35mWRONG PSW!!!        \r\n" + kExit);
  EXPECT_EQ(ScreenText(19, 38, 12), "WRONG PSW!!!");
  EXPECT_EQ(ScreenAttr(19, 38), 0x05);
  EXPECT_EQ(ScreenText(14, 22, 3), "Op1");
  EXPECT_EQ(ScreenAttr(14, 22), 0x84) << "blinking red";
  EXPECT_EQ(ScreenText(18, 54, 1), "1");
  EXPECT_EQ(ScreenAttr(18, 54), 0x84);
  EXPECT_EQ(Capture().find("abc"), std::string::npos);
  ExpectPagedFlag(0);
}

TEST_F(OutcomeTest, ThePasswordMustMatchByteForByte) {
  struct Case {
    const char* configured;
    const char* typed;
    bool passes;
  };
  const Case cases[] = {
      {"sesame", "sesame", true},
      {"sesame", "Sesame", false},
      {"sesame ", "sesame", false},         // the trailing blank belongs to it
      {"sesame ", "sesame ", true},
      {"", "", true},                       // Enter alone passes an empty one
      {"abcdefghijklm", "abcdefghijklm", false},  // a 13th character cannot be typed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("configured \"") + c.configured + "\", typed \"" + c.typed + "\"");
    TearDown();
    SetUp();
    pageIni_ = PageIni("3", c.configured);
    Type(std::string("2") + c.typed + "\r\r");  // the second Enter gives no reason
    ASSERT_EQ(RunPager(theme1), std::nullopt);
    const std::string sent = Capture();
    EXPECT_EQ(sent.find("WRONG PSW!!!") == std::string::npos, c.passes);
    EXPECT_EQ(sent.find("Reason") != std::string::npos, c.passes);
    ExpectPagedFlag(0);
  }
}

TEST_F(OutcomeTest, TheCFlagSkipsThePasswordAndAKeyWaitingAtTheFirstStepAnswersAtOnce) {
  door_.Byte(kDiCFlag, 1);
  Type("1why\rk");
  std::optional<int> code;
  const int64_t ms = MachineMsDuring(theme1, code);
  ASSERT_EQ(code, std::nullopt);
  EXPECT_EQ(AfterMenu(), kWait + Chosen(1) + kReasonPrompt + "why\r\n" + kCountdown + kExit);
  EXPECT_EQ(ms, 2000) << "no step; the tune fades for two seconds";
  ASSERT_TRUE(pc::console::KeyPressed()) << "the answering key is left in the keyboard buffer";
  EXPECT_EQ(pc::console::ReadKey(), 'k');
  EXPECT_EQ(ScreenText(18, 38, 17), "Secs Reamaining: ");
  ExpectPagedFlag(1);
}

// Against the running clock: the sysop presses a key while the number 25 is
// shown; the next step sees it, the tune fades and the door exits, leaving
// the last number on the screen.
TEST_F(OutcomeTest, ALocalKeyDuringTheCountdownAnswersThePage) {
  ASSERT_TRUE(kFastClock);
  ASSERT_EQ(pc::clock::Rate(), kClockRate);
  pc::clock::UseRealClock();
  door_.Byte(kDiCFlag, 1);
  Type("1r\r");
  std::thread sysop([] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ScreenText(18, 55, 3) != "25 " && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pc::console::PushKey('k', 37);
  });
  const std::optional<int> code = RunPager(theme1);
  sysop.join();
  ASSERT_EQ(code, std::nullopt);

  // The key is seen at the start of the step after the one it came in, or
  // later when this machine is slow to notice the 25.
  const std::string sent = AfterMenu();
  int last = 0;
  for (int m = 25; m >= 1 && last == 0; --m) {
    if (sent == kWait + Chosen(1) + kReasonPrompt + "r\r\n" + kCountdown + Steps(29, m) + kExit) last = m;
  }
  EXPECT_NE(last, 0) << "the countdown did not stop at a number: " << sent;
  EXPECT_EQ(ScreenText(18, 55, 3), std::to_string(last) + " ");
  EXPECT_EQ(sent.find("No response"), std::string::npos);
  ASSERT_TRUE(pc::console::KeyPressed());
  EXPECT_EQ(pc::console::ReadKey(), 'k');
  ExpectPagedFlag(1);
}

TEST_F(OutcomeTest, AnEmptyReasonEndsTheSessionWithoutPaging) {
  Type("1sesame\r\r");
  ASSERT_EQ(RunPager(theme1), std::nullopt);
  EXPECT_EQ(AfterMenu(), kWait + Chosen(1) + kPasswordPrompt + "      \r\n" + kReasonPrompt + "\r\n" +
                             Pos(19, 38) + "\x1b[37mHey, No Reason!!!\r\n" + kExit);
  EXPECT_EQ(ScreenText(19, 38, 21), "Hey, No Reason!!!    ");
  ExpectPagedFlag(0);
}

TEST_F(OutcomeTest, NoAnswerCountsDownFromLimitLessOneToZeroThenSaysNoResponse) {
  Type("2sesame\rlate\r");
  std::optional<int> code;
  const int64_t ms = MachineMsDuring(theme1, code);
  ASSERT_EQ(code, std::nullopt);
  EXPECT_EQ(AfterMenu(), kWait + Chosen(2) + kPasswordPrompt + "      \r\n" + kReasonPrompt + "late\r\n" +
                             kCountdown + Steps(29, 0) + kNoResponse + kExit);
  EXPECT_EQ(ms, 30 * 1000 + 2000);
  EXPECT_EQ(ScreenText(18, 38, 29), "No response!!!" + std::string(15, ' '));
  EXPECT_EQ(ScreenText(18, 67, 1), "|") << "the right border of the choice line stays";
  EXPECT_EQ(pagingSession.selectedTune, "C:\\TUNES\\OP2.HSC");
  ExpectPagedFlag(1);
}

TEST_F(OutcomeTest, TheLowEightBitsOfTheSecondsGiveTheSteps) {
  struct Case {
    const char* seconds;
    int steps;
  };
  const Case cases[] = {{"300", 44}, {"-1", 255}, {"$1E", 30}, {"30 ", 0},
                        {"0", 0},    {"", 0},     {"soon", 0}, {"1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("seconds \"") + c.seconds + "\"");
    TearDown();
    SetUp();
    door_.Byte(kDiCFlag, 1);
    pageIni_ = PageIni("3", "sesame", c.seconds);
    Type("3r\r");
    std::optional<int> code;
    const int64_t ms = MachineMsDuring(theme1, code);
    ASSERT_EQ(code, std::nullopt);
    const std::string steps = c.steps > 0 ? Steps(c.steps - 1, 0) : "";
    EXPECT_EQ(AfterMenu(), kWait + Chosen(3) + kReasonPrompt + "r\r\n" + kCountdown + steps + kNoResponse + kExit);
    EXPECT_EQ(ms, c.steps * 1000 + 2000);
    ExpectPagedFlag(1);
  }
}

TEST_F(OutcomeTest, AnOperatorMissingFromPageIniShowsEmptyFieldsAndPagesWithoutATune) {
  door_.Byte(kDiCFlag, 1);
  pageIni_ = PageIni("3");
  pageIni_.resize(9);
  Type("3r\r");
  ASSERT_EQ(RunPager(theme1), std::nullopt);
  EXPECT_EQ(ScreenText(16, 19, 1), "3");
  EXPECT_EQ(ScreenText(16, 21, 15), std::string(15, ' '));
  EXPECT_EQ(pagingSession.selectedTune, "");
  const std::string chosen = Pos(16, 22) + kBlink + kReset + "\r\n";
  EXPECT_NE(AfterMenu().find(chosen + Pos(18, 54)), std::string::npos);
  EXPECT_NE(AfterMenu().find(Steps(29, 0) + kNoResponse), std::string::npos);
  ExpectPagedFlag(1);
}

// The box position goes out again only after something moved the caller's
// cursor away from it, even on a pass that took no key.
TEST_F(OutcomeTest, OutputDuringTheChoicePutsTheCursorBackOnce) {
  struct Case {
    const char* name;
    int32_t allowance;
    std::vector<std::pair<uint8_t, uint8_t>> keys;  // (character, scan code), typed first
    std::string between;                            // sent between the two placings
  };
  const Case cases[] = {
      {"a sysop macro", 3600, {{0, 84}}, "Hi there"},
      {"the two-minute warning", 100, {}, "\r\nWarning only 2 minutes left!!!\r\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    config_.Text(kCfgMacros, "Hi there");
    door_.Int32(kDiTimeAllowance, c.allowance);
    for (auto [ch, scan] : c.keys) pc::console::PushKey(ch, scan);
    // Enter only once the output is on the screen, so that the passes in
    // between find no key.
    std::thread typist([] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      auto shown = [] {
        for (int row = 1; row <= 25; ++row) {
          const std::string r = ScreenRow(row);
          if (r.find("Hi there") != std::string::npos || r.find("Warning") != std::string::npos) return true;
        }
        return false;
      };
      while (!shown() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pc::console::PushKey(13, 28);
    });
    const std::optional<int> code = RunPager(theme1);
    typist.join();
    ASSERT_EQ(code, std::nullopt);
    EXPECT_EQ(AfterMenu(), kWait + c.between + kWait + kExit);
  }
}

TEST_F(OutcomeTest, AHandleWithColourCodesIsColouredInTheMenuAndLiteralInItsHighlight) {
  door_.Byte(kDiCFlag, 1);
  pageIni_[3] = "@X0CRed@X07Boss";
  Type("1\r");
  ASSERT_EQ(RunPager(theme1), std::nullopt);
  const std::string sent = Capture();
  EXPECT_NE(sent.find(Pos(14, 22) + "\x1b[1;31mRed\x1b[0m\x1b[37mBoss"), std::string::npos);
  EXPECT_NE(sent.find(Pos(14, 22) + kBlink + "@X0CRed@X07Boss" + kReset + "\r\n"), std::string::npos);
  EXPECT_EQ(ScreenText(14, 22, 15), "@X0CRed@X07Boss");
  EXPECT_EQ(ScreenAttr(14, 22), 0x84);
  EXPECT_EQ(ScreenAttr(14, 36), 0x84);
}

}  // namespace
}  // namespace pager_test
