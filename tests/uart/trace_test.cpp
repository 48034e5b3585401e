// VIREO_TRACE: its grammar, the line each category writes for a caller's
// byte in, the door's byte out and a console key, and nothing at all while
// it is off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/trace/trace.h"
#include "tests/support/temp_dir.h"
#include "tests/uart/echo_driver.h"
#include "tests/uart/far_end.h"

namespace uart_test {
namespace {

using pc::trace::Setting;

using test_support::TempDir;

std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ParseCase {
  const char* text;
  bool ok;
  uint32_t categories;
  const char* file;
  const char* error;  // part of the error, for a refused text
};

TEST(TraceSetting, ParsesCategoriesAndFileStrictly) {
  using namespace pc::trace;
  const ParseCase cases[] = {
      {"uart", true, kUart, "", ""},
      {"uart,pic,bus,console,line", true, kAll, "", ""},
      {"all", true, kAll, "", ""},
      {"line,console:/var/log/door.trace", true, kLine | kConsole, "/var/log/door.trace", ""},
      {"pic:a:b", true, kPic, "a:b", ""},  // the file is everything after the first colon
      {"bus,bus", true, kBus, "", ""},
      {"", false, 0, "", "no category"},
      {":/tmp/x", false, 0, "", "no category"},
      {"uart:", false, 0, "", "no file after the colon"},
      {"uarts", false, 0, "", "unknown category \"uarts\""},
      {"UART", false, 0, "", "unknown category \"UART\""},
      {"uart,,pic", false, 0, "", "an empty category"},
      {"uart,", false, 0, "", "an empty category"},
      {" uart", false, 0, "", "unknown category \" uart\""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    Setting s;
    s.categories = 0xDEAD;  // left alone when refused
    std::string error;
    ASSERT_EQ(Parse(c.text, s, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(s.categories, c.categories);
      EXPECT_EQ(s.file, c.file);
    } else {
      EXPECT_EQ(s.categories, 0xDEADu);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      if (std::string(c.error).find("category") != std::string::npos) {
        EXPECT_NE(error.find("uart, bus, pic, line, console or all"), std::string::npos) << error;
      }
    }
  }
}

TEST(TraceSetting, RefusedValueOrFileIsOneLineAndTracesNothing) {
  TempDir dir;
  const std::string missing = dir.path() + "/no/such/dir/trace";
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"uart,pci",
       "VIREO_TRACE: unknown category \"pci\" (the categories are uart, bus, pic, line, console or all); "
       "tracing nothing"},
      {"line:" + missing, "VIREO_TRACE: cannot open " + missing + ": No such file or directory; tracing nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pc::trace::Start(c.text), c.line);
    EXPECT_FALSE(pc::trace::On(pc::trace::kAll));
  }
}

// A caller's byte in and its echo out, through an interrupt-driven driver
// on the bus, and a key typed at the console and taken.
void ByteInAndOutAndAKey() {
  Connected c = OverSocketPair(",pace=off");
  ASSERT_TRUE(c.port.dev && c.far >= 0);
  EchoDriver driver(c.port.base, c.port.dev->Setting().irq, false);
  driver.Install();
  WriteAll(c.far, "A", 1);
  ASSERT_TRUE(WaitUntil([&] {
    if (driver.EchoOnce() == 0) pc::events::IdlePoll();
    return driver.Echoed() >= 1;
  }));
  EXPECT_EQ(ReadFor(c.far, 1, 10000), "A");
  driver.Remove();
  c.port.dev.reset();
  close(c.far);
  pc::console::PushKey('a', 0x1E, pc::console::KeyOrigin::kConsole);
  EXPECT_EQ(pc::console::ReadKey(), 'a');
}

// The index of the first line from `from` on that matches, after the
// machine time every line begins with; lines.size() when none does.
size_t Find(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
  const std::regex line("^ *[0-9]+ [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{6} " + text + "$");
  for (size_t i = from; i < lines.size(); ++i)
    if (std::regex_match(lines[i], line)) return i;
  return lines.size();
}

TEST(TraceLines, EachCategoryForAByteInAndOutAndAKey) {
  TempDir dir;
  const std::string file = dir.path() + "/trace";
  {
    std::ofstream earlier(file);
    earlier << "an earlier run\n";
  }
  ASSERT_EQ(pc::trace::Start("all:" + file), "");
  ByteInAndOutAndAKey();
  pc::trace::Stop();

  const std::vector<std::string> lines = LinesOf(file);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "an earlier run") << "a trace is appended to the file";
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  SCOPED_TRACE(all);
  const size_t n = lines.size();
  // The driver's set-up, by register, the divisor latch named as such.
  EXPECT_LT(Find(lines, "uart COM1 out LCR \\(3FB\\) <- 80"), n);
  EXPECT_LT(Find(lines, "uart COM1 out DLL \\(3F8\\) <- 01"), n);
  EXPECT_LT(Find(lines, "uart COM1 out IER \\(3F9\\) <- 05"), n);
  // The caller's byte, in the order it travels.
  const size_t read = Find(lines, "line COM1 read 1 \"A\"");
  const size_t raised = Find(lines, "pic IRQ4 raised", read);
  const size_t delivered = Find(lines,
                                "pic IRQ4 delivered: vector 0C, run by (the raiser|the flag's return|"
                                "the interrupt thread)",
                                raised);
  const size_t rbr = Find(lines, "uart COM1 in  RBR \\(3F8\\) = 41 \"A\"", delivered);
  // An access is written once made, after what it set off.
  const size_t ended = Find(lines, "pic IRQ4 EOI \\(master\\)", rbr);
  const size_t eoi = Find(lines, "bus out 0020 <- 20", ended);
  // The echo going out.
  const size_t thr = Find(lines, "uart COM1 out THR \\(3F8\\) <- 41 \"A\"", eoi);
  const size_t written = Find(lines, "line COM1 write 1 \"A\"", thr);
  EXPECT_LT(read, n);
  EXPECT_LT(raised, n);
  EXPECT_LT(delivered, n);
  EXPECT_LT(rbr, n);
  EXPECT_LT(eoi, n);
  EXPECT_LT(ended, n);
  EXPECT_LT(thr, n);
  EXPECT_LT(written, n);
  EXPECT_LT(Find(lines, "bus in  0021 = [0-9A-F]{2}"), n);
  const size_t key = Find(lines, "console key 1E61 \"a\" from the console", written);
  EXPECT_LT(key, n);
  EXPECT_LT(Find(lines, "console taken 1E61 \"a\"", key), n);
}

// What reaches stderr while the same traffic passes, tracing to stderr or
// not at all.
std::string StderrDuring(const char* trace, const std::string& file) {
  if (trace) {
    EXPECT_EQ(pc::trace::Start(trace), "");
  }
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(to, STDERR_FILENO);
  close(to);
  ByteInAndOutAndAKey();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  pc::trace::Stop();
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TraceLines, ANewFileIsTheOwnersAlone) {
  TempDir dir;
  const std::string file = dir.path() + "/trace";
  ASSERT_EQ(pc::trace::Start("pic:" + file), "");
  pc::trace::Stop();
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a trace may hold a caller's typing";
}

TEST(TraceLines, OffWritesNothingAndStderrIsTheDefault) {
  TempDir dir;
  EXPECT_EQ(StderrDuring(nullptr, dir.path() + "/off"), "");
  EXPECT_FALSE(pc::trace::On(pc::trace::kAll));
  const std::vector<std::string> on = [&] {
    StderrDuring("line", dir.path() + "/on");
    return LinesOf(dir.path() + "/on");
  }();
  EXPECT_EQ(on.size(), 2u);
  EXPECT_LT(Find(on, "line COM1 read 1 \"A\""), on.size());
  EXPECT_LT(Find(on, "line COM1 write 1 \"A\""), on.size());
}

}  // namespace
}  // namespace uart_test
