// The local console on a real pseudo-terminal: keys typed there reach the
// program as BIOS pairs, and the terminal is given back at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/platform/test_support.h"

namespace {

using namespace test_support;

void Drain(Child& c, std::string& out) {
  char buf[4096];
  struct pollfd p = {c.pty, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    ssize_t n = read(c.pty, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
}

size_t LineCount(const std::string& path) {
  std::string s = ReadFile(path);
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

class HostTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(HostTerminal, KeysArriveAsBiosPairs) {
  TempDir dir;
  const std::string report = dir / "report", ready = dir / "ready";
  Child c = SpawnSelf("keys",
                      {"VIREO_CONSOLE=tty", std::string("TERM=") + GetParam(), "VTEST_REPORT=" + report,
                       "VTEST_READY=" + ready, "VIREO_SCREEN_DUMP=" + (dir / "dump")},
                      true);
  ASSERT_GT(c.pid, 0);
  std::string screen;
  ASSERT_TRUE(WaitUntil([&] {
    Drain(c, screen);
    return fs::exists(ready);
  }));
  struct Case {
    const char* bytes;
    const char* reported;
  };
  // clang-format off
  const Case cases[] = {
      {"\033OP", "0,59"},      // F1 as xterm sends it
      {"\033[1;2P", "0,84"},   // Shift-F1
      {"\033[15;5~", "0,98"},  // Ctrl-F5
      {"\033[A", "0,72"},      // Up, in the form terminfo may not list
      {"\033s", "0,31"},       // Alt-S
      {"\033x", "0,45"},       // Alt-X
      {"x", "120"},
      {"\r", "13"},
      {"\033", "27"},          // a lone Esc, after the escape delay
      {"\033[21~", "0,68"},    // F10 ends the program
  };
  // clang-format on
  size_t lines = 0;
  for (const Case& k : cases) {
    ASSERT_EQ(write(c.pty, k.bytes, std::strlen(k.bytes)), static_cast<ssize_t>(std::strlen(k.bytes)));
    ASSERT_TRUE(WaitUntil([&] {
      Drain(c, screen);
      return LineCount(report) > lines;
    })) << "no key for "
        << k.reported;
    std::vector<std::string> got;
    std::stringstream ss(ReadFile(report));
    for (std::string l; std::getline(ss, l);) got.push_back(l);
    EXPECT_EQ(got.back(), k.reported);
    lines = got.size();
  }
  int status;
  ASSERT_TRUE(WaitChild(c, status, std::chrono::milliseconds(10000), &screen));
  EXPECT_EQ(ExitCodeOf(status), 0);
  EXPECT_EQ(LineCount(report), sizeof cases / sizeof cases[0]);
  // The program drew its screen there, and the dump shows the same screen.
  EXPECT_NE(screen.find("keys"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "dump").substr(0, 5), "keys\n");
}

// xterm-kitty: a terminal of today that the terminfo database does not
// know, drawn with the xterm profile.
INSTANTIATE_TEST_SUITE_P(Terminals, HostTerminal, ::testing::Values("xterm", "vt100", "xterm-kitty"));

// A frame owed a fraction of a millisecond ahead is waited for, not spun
// for: the renderer wakes for the change and again for the frame, and
// polls no more often than that (a timeout rounded down to whole
// milliseconds had it poll without waiting until the time came).
TEST(HostTerminalFrames, AnOwedFrameCostsTwoPasses) {
  TempDir dir;
  Child c = SpawnSelf("frames", {"VIREO_CONSOLE=tty", "TERM=xterm", "VTEST_REPORT=" + (dir / "report")}, true);
  ASSERT_GT(c.pid, 0);
  std::string screen;
  int status;
  ASSERT_TRUE(WaitChild(c, status, std::chrono::milliseconds(20000), &screen));
  ASSERT_EQ(ExitCodeOf(status), 0) << screen;
  unsigned long frames = 0, passes = 0;
  ASSERT_EQ(std::sscanf(ReadFile(dir / "report").c_str(), "passes %lu %lu", &frames, &passes), 2);
  EXPECT_EQ(frames, 5u);
  EXPECT_LE(passes, 3 * frames);
}

// Alt sent as 8-bit meta (xterm without metaSendsEscape) reaches the door
// as Alt where the byte cannot be text, and typed text stays text; a byte
// that is no character holds up none of the keys after it.
TEST(HostTerminalLocale, EightBitMetaOnlyWhereItCannotBeText) {
  TempDir locales;
  ASSERT_TRUE(MakeLatin1Locale(locales.path())) << "localedef (package locales) could not make the locale";
  struct Key {
    const char* bytes;
    std::vector<std::string> reported;
  };
  struct Case {
    const char* locale;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"C", {{"\xF8", {"0,45"}}, {"\xE1", {"0,30"}}, {"x", {"120"}}}},
      {"C.UTF-8", {{"\xF8", {"0,45"}}, {"\xC3\xA9", {"130"}}, {"\xE1", {"0,30"}}, {"x", {"120"}}}},
      {"en_US.ISO-8859-1",
       {{"\xE9", {"130"}},
        {"\xF8"
         "x",
         {"120"}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.locale);
    TempDir dir;
    Child c =
        SpawnSelf("keys",
                  {"VIREO_CONSOLE=tty", "TERM=xterm", std::string("LC_ALL=") + k.locale, "LOCPATH=" + locales.path(),
                   "VTEST_REPORT=" + (dir / "report"), "VTEST_READY=" + (dir / "ready")},
                  true);
    std::string screen;
    ASSERT_TRUE(WaitUntil([&] {
      Drain(c, screen);
      return fs::exists(dir / "ready");
    }));
    std::vector<std::string> want;
    for (const Key& key : k.keys) {
      ASSERT_EQ(write(c.pty, key.bytes, std::strlen(key.bytes)), static_cast<ssize_t>(std::strlen(key.bytes)));
      want.insert(want.end(), key.reported.begin(), key.reported.end());
      ASSERT_TRUE(WaitUntil([&] {
        Drain(c, screen);
        return LineCount(dir / "report") >= want.size();
      })) << "no key for "
          << key.bytes;
    }
    ASSERT_EQ(write(c.pty, "\033[21~", 5), 5);
    want.push_back("0,68");
    int status;
    ASSERT_TRUE(WaitChild(c, status, std::chrono::milliseconds(10000), &screen));
    std::vector<std::string> got;
    std::stringstream ss(ReadFile(dir / "report"));
    for (std::string l; std::getline(ss, l);) got.push_back(l);
    EXPECT_EQ(got, want);
  }
}

// The keyboard buffer is a queue: what is typed before the program has
// its terminal is read first, in order, however the terminal was handed
// over. A cooked terminal (the kernel's line discipline, as a pty comes)
// has made the Enter key's CR a LF by then.
struct TypedAheadCase {
  const char* name;
  bool raw;
  bool controlling;
  const char* locale;
};

const TypedAheadCase kTypedAhead[] = {
    {"CookedControllingUtf8", false, true, "C.UTF-8"},
    {"CookedHandedOverUtf8", false, false, "C.UTF-8"},
    {"CookedHandedOverC", false, false, "C"},
    {"RawHandedOverUtf8", true, false, "C.UTF-8"},
    {"RawHandedOverC", true, false, "C"},
};

void PrintTo(const TypedAheadCase& k, std::ostream* os) { *os << k.name; }

class HostTerminalTypedAhead : public ::testing::TestWithParam<TypedAheadCase> {};

TEST_P(HostTerminalTypedAhead, KeysTypedBeforeTheStartAreReadInOrder) {
  const TypedAheadCase& k = GetParam();
  TempDir dir;
  SpawnOptions o;
  o.pty = true;
  o.ptyRaw = k.raw;
  o.ptyNotControlling = !k.controlling;
  o.stderrPath = dir / "stderr";
  o.typedAhead = "a\rb\033[A\033[21~";  // F10 at the end ends it
  Child c = SpawnSelf(
      "keys",
      {"VIREO_CONSOLE=tty", "TERM=xterm", std::string("LC_ALL=") + k.locale, "VTEST_REPORT=" + (dir / "report")}, o);
  int status;
  std::string screen;
  ASSERT_TRUE(WaitChild(c, status, std::chrono::milliseconds(10000), &screen))
      << "keys read: " << ReadFile(dir / "report");
  EXPECT_EQ(ExitCodeOf(status), 0);
  EXPECT_EQ(ReadFile(dir / "report"), "97\n13\n98\n0,72\n0,68\n");
  EXPECT_EQ(ReadFile(dir / "stderr"), "");
}

INSTANTIATE_TEST_SUITE_P(Terminals, HostTerminalTypedAhead, ::testing::ValuesIn(kTypedAhead),
                         [](const ::testing::TestParamInfo<TypedAheadCase>& p) { return std::string(p.param.name); });

// The host terminal's thread reads keys from its start, before the console
// has set up the keyboard buffer: the keys it gives meanwhile wait for it.
TEST(HostTerminalTypedAhead, KeysGivenBeforeTheKeyboardIsSetUpAreReadFirst) {
  TempDir dir;
  Child c = SpawnSelf("earlykeys", {"VIREO_CONSOLE=none", "VTEST_REPORT=" + (dir / "report")});
  int status;
  ASSERT_TRUE(WaitChild(c, status, std::chrono::milliseconds(10000))) << "keys read: " << ReadFile(dir / "report");
  EXPECT_EQ(ExitCodeOf(status), 0);
  EXPECT_EQ(ReadFile(dir / "report"), "120\n13\n0,68\n");
}

// VIREO_CONSOLE=tty draws on the process's terminal even when standard
// output goes elsewhere; auto draws on standard output, and reads the keys
// from the terminal when standard input is none.
class HostTerminalChoice : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(HostTerminalChoice, DrawsAndReadsKeysOnTheTerminal) {
  TempDir dir;
  SpawnOptions o;
  o.pty = true;
  o.stdoutToNull = GetParam().second;
  o.stdinFromNull = true;
  o.stderrPath = dir / "stderr";
  Child c = SpawnSelf("keys",
                      {std::string("VIREO_CONSOLE=") + GetParam().first, "TERM=xterm",
                       "VTEST_REPORT=" + (dir / "report"), "VTEST_READY=" + (dir / "ready")},
                      o);
  std::string screen;
  ASSERT_TRUE(WaitUntil([&] {
    Drain(c, screen);
    return fs::exists(dir / "ready") && screen.find("keys") != std::string::npos;
  })) << screen;
  ASSERT_EQ(write(c.pty, "\033[21~", 5), 5);  // F10 ends it
  int status;
  ASSERT_TRUE(WaitChild(c, status, std::chrono::milliseconds(10000), &screen));
  EXPECT_EQ(ExitCodeOf(status), 0);
  EXPECT_EQ(ReadFile(dir / "report"), "0,68\n");
  EXPECT_EQ(ReadFile(dir / "stderr"), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, HostTerminalChoice,
                         ::testing::Values(std::make_pair("tty", true), std::make_pair("auto", false)),
                         [](const auto& p) { return std::string(p.param.first); });

// Where nothing can show the screen, the console runs headless; it says
// why in one line unless the settings asked for it (auto with stdout no
// terminal, none).
TEST(HostTerminalHeadless, SaysWhyOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    SpawnOptions spawn;
    const char* report;
    const char* stderrText;
  };
  SpawnOptions onPty, noTerminal, stdoutElsewhere;
  onPty.pty = true;
  noTerminal.noTerminal = true;
  stdoutElsewhere.pty = true;
  stdoutElsewhere.stdoutToNull = true;
  const Case cases[] = {
      {"dumb",
       {"VIREO_CONSOLE=tty", "TERM=dumb"},
       onPty,
       "headless",
       "local console: TERM=dumb cannot place the cursor; running headless\n"},
      {"TERM empty",
       {"VIREO_CONSOLE=tty", "TERM="},
       onPty,
       "headless",
       "local console: TERM is not set, so the terminal's type is unknown; running headless\n"},
      {"tty without any terminal",
       {"VIREO_CONSOLE=tty", "TERM=xterm"},
       noTerminal,
       "headless",
       "local console: VIREO_CONSOLE=tty, but there is no terminal (/dev/tty: No such device or address); running "
       "headless\n"},
      // A serial login on stdio: the terminal is the caller's.
      {"tty with the caller on the terminal",
       {"VIREO_CONSOLE=tty", "TERM=xterm", "VIREO_COM1=stdio"},
       onPty,
       "headless",
       "local console: VIREO_CONSOLE=tty, but the only terminal is the caller's line (stdio); running headless\n"},
      {"auto with stdout elsewhere", {"VIREO_CONSOLE=auto", "TERM=xterm"}, stdoutElsewhere, "headless", ""},
      {"none", {"VIREO_CONSOLE=none", "TERM=xterm"}, onPty, "headless", ""},
      {"auto on the terminal", {"VIREO_CONSOLE=auto", "TERM=xterm"}, onPty, "terminal", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    SpawnOptions o = k.spawn;
    o.stderrPath = dir / "stderr";
    std::vector<std::string> env = k.env;
    env.push_back("VTEST_REPORT=" + (dir / "report"));
    Child c = SpawnSelf("console", env, o);
    std::string screen;
    int status;
    ASSERT_TRUE(WaitChild(c, status, std::chrono::milliseconds(10000), &screen));
    EXPECT_EQ(ExitCodeOf(status), 0);
    EXPECT_EQ(ReadFile(dir / "report"), std::string(k.report) + "\n");
    EXPECT_EQ(ReadFile(dir / "stderr"), k.stderrText);
    // The console's text reaches the terminal only when it is drawn there.
    EXPECT_EQ(screen.find("drawn") != std::string::npos, std::string(k.report) == "terminal") << screen;
  }
}

TEST(HostTerminalRestore, XtermGetsItsScreenAndModesBack) {
  TempDir dir;
  Child c = SpawnSelf(
      "keys", {"VIREO_CONSOLE=tty", "TERM=xterm", "VTEST_REPORT=" + (dir / "report"), "VTEST_READY=" + (dir / "ready")},
      true);
  std::string out;
  ASSERT_TRUE(WaitUntil([&] {
    Drain(c, out);
    return fs::exists(dir / "ready");
  }));
  kill(c.pid, SIGTERM);
  int status;
  ASSERT_TRUE(WaitChild(c, status, std::chrono::milliseconds(10000), &out));
  EXPECT_EQ(ExitCodeOf(status), 128 + SIGTERM);
  size_t enter = out.find("\033[?1049h"), leave = out.rfind("\033[?1049l");
  ASSERT_NE(enter, std::string::npos);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_LT(enter, leave);
}

}  // namespace
