// The machine's settings: a typo in a name or a bad value is reported once,
// saying what was meant or accepted and what is used, and the machine then
// runs on the default.
#include <gtest/gtest.h>

#include "platform/settings/settings.h"
#include "tests/platform/test_support.h"

namespace {

using namespace test_support;
namespace set = pc::settings;

TEST(Settings, EachUnknownNameAndBadValueGetsOneWarning) {
  struct Case {
    const char* entry;
    const char* warning;  // "": none
  };
  const Case cases[] = {
      // Names the table does not know, with the one that was probably meant.
      {"VIREO_AUIDO=none", "VIREO_AUIDO is not a setting (did you mean VIREO_AUDIO?); ignored"},
      {"VIREO_DRIVEC=/", "VIREO_DRIVEC is not a setting (did you mean VIREO_DRIVE_C?); ignored"},
      {"VIREO_rows=50", "VIREO_rows is not a setting (did you mean VIREO_ROWS?); ignored"},
      {"VIREO_CLOCKRATE=5", "VIREO_CLOCKRATE is not a setting (did you mean VIREO_CLOCK_RATE?); ignored"},
      {"VIREO_COM9=null", "VIREO_COM9 is not a setting (the COM ports are VIREO_COM1 to VIREO_COM8); ignored"},
      {"VIREO_COM0=null", "VIREO_COM0 is not a setting (the COM ports are VIREO_COM1 to VIREO_COM8); ignored"},
      {"VIREO_DRIVE_B=/", "VIREO_DRIVE_B is not a setting (the drives are VIREO_DRIVE_C to VIREO_DRIVE_Z); ignored"},
      {"VIREO_SOMETHING_ELSE=1", "VIREO_SOMETHING_ELSE is not a setting; ignored"},
      // Two edits are a typo, three another word, whatever the edits.
      {"VIREO_ROWSXX=1", "VIREO_ROWSXX is not a setting (did you mean VIREO_ROWS?); ignored"},
      {"VIREO_ROWSXXX=1", "VIREO_ROWSXXX is not a setting; ignored"},
      {"VIREO_OWS=1", "VIREO_OWS is not a setting (did you mean VIREO_ROWS?); ignored"},
      // Values the table does not accept, with what it does and the default.
      {"VIREO_CLOCK_RATE=fast",
       "VIREO_CLOCK_RATE=fast is not a number from 0.001 to 10000 (how many times faster the clock runs); using 1"},
      {"VIREO_CLOCK_RATE=0",
       "VIREO_CLOCK_RATE=0 is not a number from 0.001 to 10000 (how many times faster the clock runs); using 1"},
      {"VIREO_CLOCK_RATE=-3",
       "VIREO_CLOCK_RATE=-3 is not a number from 0.001 to 10000 (how many times faster the clock runs); using 1"},
      {"VIREO_CLOCK_RATE=inf",
       "VIREO_CLOCK_RATE=inf is not a number from 0.001 to 10000 (how many times faster the clock runs); using 1"},
      // Rates the clock cannot keep: its counts overflow within a week, the
      // door's time-outs come out wrong (1e15) or never (1e300).
      {"VIREO_CLOCK_RATE=1e300",
       "VIREO_CLOCK_RATE=1e300 is not a number from 0.001 to 10000 (how many times faster the clock runs); using 1"},
      {"VIREO_CLOCK_RATE=10001",
       "VIREO_CLOCK_RATE=10001 is not a number from 0.001 to 10000 (how many times faster the clock runs); using 1"},
      {"VIREO_CLOCK_RATE=0.0009",
       "VIREO_CLOCK_RATE=0.0009 is not a number from 0.001 to 10000 (how many times faster the clock runs); using 1"},
      {"VIREO_CLOCK_RATE=1e-300",
       "VIREO_CLOCK_RATE=1e-300 is not a number from 0.001 to 10000 (how many times faster the clock runs); using 1"},
      {"VIREO_CLOCK_START=25:99:00",
       "VIREO_CLOCK_START=25:99:00 is not a time of day HH:MM:SS; using the host's local time"},
      {"VIREO_CLOCK_START=noon", "VIREO_CLOCK_START=noon is not a time of day HH:MM:SS; using the host's local time"},
      {"VIREO_IDLE=fast", "VIREO_IDLE=fast is not spin or off; using blocking waits"},
      {"VIREO_BBS=mystery",
       "VIREO_BBS=mystery is not vireo-node or other (who runs the door, as the published console tells); using "
       "other"},
      {"VIREO_ROWS=30", "VIREO_ROWS=30 is not 25, 43 or 50; using 25"},
      {"VIREO_VIDEO=hercules",
       "VIREO_VIDEO=hercules is not an adapter (vga, ega, ega-mono, mcga, cga, mda); using vga"},
      {"VIREO_MACHINE=xt", "VIREO_MACHINE=xt is not a machine (at, ps2); using at"},
      {"VIREO_HEAP=lots", "VIREO_HEAP=lots is not a byte count up to 1073741824; using 600000"},
      {"VIREO_HEAP=1073741825", "VIREO_HEAP=1073741825 is not a byte count up to 1073741824; using 600000"},
      {"VIREO_AUDIO=loud", "VIREO_AUDIO=loud is not auto, none or wav:PATH; using auto"},
      {"VIREO_AUDIO=wav:", "VIREO_AUDIO=wav: is not auto, none or wav:PATH; using auto"},
      {"VIREO_CONSOLE=bogus",
       "VIREO_CONSOLE=bogus is not auto, tty, none or socket:PATH (alone or after a mode and a comma); using auto"},
      {"VIREO_CONSOLE=tty,socket:",
       "VIREO_CONSOLE=tty,socket: is not auto, tty, none or socket:PATH (alone or after a mode and a comma); using "
       "auto"},
      {"VIREO_DRIVE_C=/no/such/directory",
       "VIREO_DRIVE_C=/no/such/directory is not a host directory; files on that drive are not found"},
      // A value is shown as text, never as the terminal's commands.
      {"VIREO_ROWS=\x1b[2J", "VIREO_ROWS=\\x1B[2J is not 25, 43 or 50; using 25"},
      // Accepted values, empty ones (the same as unset) and other programs'
      // variables say nothing.
      {"VIREO_CLOCK_RATE=2.5", ""},
      {"VIREO_CLOCK_RATE=10000", ""},
      {"VIREO_CLOCK_RATE=0.001", ""},
      {"VIREO_CLOCK_START=23:59:58", ""},
      {"VIREO_CLOCK_START=9:05:00", ""},
      {"VIREO_IDLE=spin", ""},
      {"VIREO_BBS=vireo-node", ""},
      {"VIREO_ROWS=50", ""},
      {"VIREO_ROWS=", ""},
      {"VIREO_HEAP=0", ""},
      {"VIREO_AUDIO=wav:/tmp/x.wav", ""},
      {"VIREO_CONSOLE=tty,socket:/tmp/c.sock", ""},
      {"VIREO_CONSOLE=socket:/tmp/c.sock", ""},
      {"VIREO_DRIVE_Z=/", ""},
      {"VIREO_SCREEN_DUMP=/any/path", ""},
      // A COM line has a grammar of its own, checked where the port is built.
      {"VIREO_COM8=anything", ""},
      {"TERM=xterm", ""},
      {"VIREO", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::vector<std::string> want;
    if (*c.warning) want.emplace_back(c.warning);
    EXPECT_EQ(set::Warnings({c.entry}), want);
  }
  // A name as long as an environment holds is no typo of a setting.
  const std::string longName = "VIREO_ROWS" + std::string(128 * 1024, 'S');
  EXPECT_EQ(set::Warnings({longName + "=25"}), std::vector<std::string>{longName + " is not a setting; ignored"});
  // Each entry of an environment is reported on its own, in order.
  EXPECT_EQ(set::Warnings({"VIREO_IDLE=fast", "VIREO_ROWS=50", "VIREO_AUIDO=x"}),
            (std::vector<std::string>{"VIREO_IDLE=fast is not spin or off; using blocking waits",
                                      "VIREO_AUIDO is not a setting (did you mean VIREO_AUDIO?); ignored"}));
}

TEST(Settings, GetHandsOutOnlyAcceptedValues) {
  struct Case {
    const char* name;
    const char* value;
    const char* got;  // null: the default holds
  };
  const Case cases[] = {
      {"VIREO_ROWS", "43", "43"},          {"VIREO_ROWS", "30", nullptr},
      {"VIREO_ROWS", "", nullptr},         {"VIREO_IDLE", "off", "off"},
      {"VIREO_IDLE", "on", nullptr},       {"VIREO_COM3", "null", "null"},
      {"VIREO_COM9", "null", nullptr},     {"VIREO_CLOCK_RATE", "1e1", "1e1"},
      {"VIREO_CLOCK_RATE", " 5", nullptr}, {"VIREO_CLOCK_RATE", "1e15", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    ScopedEnv env(c.name, c.value);
    const char* got = set::Get(c.name);
    if (c.got) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.got);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
  EXPECT_TRUE(set::IsSetting("VIREO_DRIVE_Q"));
  EXPECT_FALSE(set::IsSetting("VIREO_DRIVE_"));
  EXPECT_FALSE(set::IsSetting("VIREO_COM10"));
}

TEST(Settings, TimeOfDayAndFactor) {
  const std::pair<const char*, int> times[] = {
      {"00:00:00", 0}, {"23:59:59", 86399}, {"9:05:07", 32707}, {"24:00:00", -1}, {"12:60:00", -1},
      {"12:00", -1},   {"12:00:00:00", -1}, {"123:00:00", -1},  {"1a:00:00", -1}, {"::", -1}};
  for (auto [text, secs] : times) EXPECT_EQ(set::TimeOfDaySeconds(text), secs) << text;
  const std::pair<const char*, double> factors[] = {{"50", 50}, {"0.5", 0.5}, {"0", 0}, {"-1", 0},
                                                    {"nan", 0}, {"1x", 0},    {"", 0},  {"1e400", 0}};
  for (auto [text, v] : factors) EXPECT_EQ(set::PositiveFactor(text), v) << text;
}

// The console's mode and published socket, as the check, the renderer and
// power-on all read them.
TEST(Settings, ConsoleFormsNameTheModeAndTheSocket) {
  struct Case {
    const char* text;
    bool accepted;
    const char* mode;
    const char* socket;
  };
  const Case cases[] = {
      {"auto", true, "auto", ""},
      {"tty", true, "tty", ""},
      {"none", true, "none", ""},
      {"socket:/run/v.sock", true, "none", "/run/v.sock"},
      {"tty,socket:/run/v.sock", true, "tty", "/run/v.sock"},
      {"auto,socket:rel", true, "auto", "rel"},
      // The path is everything after the first socket:, commas included.
      {"socket:/a,socket:/b", true, "none", "/a,socket:/b"},
      {"none,socket:/a,b", true, "none", "/a,b"},
      {"", false, "", ""},
      {"socket:", false, "", ""},
      {"tty,socket:", false, "", ""},
      {"tty,", false, "", ""},
      {"tty,none", false, "", ""},
      {"TTY", false, "", ""},
      {"ttysocket:/a", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    set::ConsoleSetting got;
    got.mode = "unchanged";
    ASSERT_EQ(set::ParseConsole(c.text, got), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(got.mode, "unchanged") << "a refused form leaves the result alone";
      continue;
    }
    EXPECT_EQ(got.mode, c.mode);
    EXPECT_EQ(got.socket, c.socket);
  }
}

// A whole power-on: every warning once, before anything else is written,
// and each device on its default.
TEST(Settings, PowerOnWarnsOnceAndRunsOnTheDefaults) {
  TempDir dir;
  Child c = SpawnSelf(
      "settings",
      {"VIREO_CONSOLE=none", "VIREO_ROWS=30", "VIREO_VIDEO=hercules", "VIREO_HEAP=lots", "VIREO_CLOCK_RATE=fast",
       "VIREO_IDLE=fast", "VIREO_MACHINE=xt", "VIREO_AUIDO=none", "VTEST_REPORT=" + (dir / "report")},
      false, dir / "stderr");
  int status;
  ASSERT_TRUE(WaitChild(c, status));
  EXPECT_EQ(ExitCodeOf(status), 0);
  std::vector<std::string> lines;
  std::stringstream ss(ReadFile(dir / "stderr"));
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "VIREO_AUIDO is not a setting (did you mean VIREO_AUDIO?); ignored",
          "VIREO_CLOCK_RATE=fast is not a number from 0.001 to 10000 (how many times faster the clock runs); using 1",
          "VIREO_HEAP=lots is not a byte count up to 1073741824; using 600000",
          "VIREO_IDLE=fast is not spin or off; using blocking waits",
          "VIREO_MACHINE=xt is not a machine (at, ps2); using at",
          "VIREO_ROWS=30 is not 25, 43 or 50; using 25",
          "VIREO_VIDEO=hercules is not an adapter (vga, ega, ega-mono, mcga, cga, mda); using vga",
      }));
  EXPECT_EQ(ReadFile(dir / "report"), "rows 25\nmode 3\nheap 600000\nrate 1.000000\nidle 1\nmachine 252\n");
}

}  // namespace
