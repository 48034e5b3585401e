// VIREO_COMn settings: what each line and option sets, and what is refused.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/uart/settings.h"
#include "platform/uart/uart.h"

namespace pc::uart {
namespace {

// Each text is parsed into a fresh PortSetting and every field is compared, so a row also pins the
// defaults of whatever its text leaves out: a 16550A, pacing on, divisor 12, and a base and
// interrupt that follow from the COM number.
TEST(PortSettings, LinesAndOptions) {
  struct Case {
    int com;
    const char* text;
    LineKind kind;
    // One column for two fields: a path for unix: and device lines, a host for the others, empty
    // where the line has neither.
    const char* hostOrPath;
    int port;
    int fd;
    bool server, telnet, pace;
    // An explicit base may be hexadecimal or decimal: base=0x2F8 and base=1000 are both taken as
    // written. It does not bring an interrupt with it, so base=1000 on COM1 keeps 4.
    uint16_t base;
    int irq;
    Model model;
    // 115200 divided by the speed, as a whole number: 2400 gives 48, 115200 gives 1, and 56000,
    // which does not divide evenly (2.06), gives 2. Without baud= the divisor is 12, which is
    // 9600.
    uint16_t divisor;
  } cases[] = {
      {1, "null", LineKind::kNull, "", 0, -1, false, false, true, 0x3F8, 4, Model::k16550A, 12},
      {2, "stdio", LineKind::kStdio, "", 0, -1, false, false, true, 0x2F8, 3, Model::k16550A, 12},
      {3, "fd:3,telnet=on", LineKind::kFd, "", 0, 3, false, true, true, 0x3E8, 4, Model::k16550A, 12},
      {4, "tcp:10.0.0.5:2323", LineKind::kTcp, "10.0.0.5", 2323, -1, false, false, true, 0x2E8, 3, Model::k16550A, 12},
      {5, "telnet::0,server=on", LineKind::kTelnet, "", 0, -1, true, true, true, 0x4220, 3, Model::k16550A, 12},
      {6, "tcp:[::1]:99,server=on", LineKind::kTcp, "::1", 99, -1, true, false, true, 0x4228, 3, Model::k16550A, 12},
      {7, "unix:/tmp/s,server=on,telnet=on", LineKind::kUnix, "/tmp/s", 0, -1, true, true, true, 0x5220, 3,
       Model::k16550A, 12},
      {8, "pty,uart=8250B,pace=off", LineKind::kPty, "", 0, -1, false, false, false, 0x5228, 3, Model::k8250B, 12},
      {1, "/dev/ttyS0,base=0x2F8,irq=5,baud=2400", LineKind::kDevice, "/dev/ttyS0", 0, -1, false, false, true, 0x2F8, 5,
       Model::k16550A, 48},
      {1, "null,uart=16450,baud=115200,pace=on", LineKind::kNull, "", 0, -1, false, false, true, 0x3F8, 4,
       Model::k16450, 1},
      {1, "null,uart=16550,baud=56000", LineKind::kNull, "", 0, -1, false, false, true, 0x3F8, 4, Model::k16550, 2},
      {1, "null,base=1000", LineKind::kNull, "", 0, -1, false, false, true, 1000, 4, Model::k16550A, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PortSetting s;
    std::string error;
    ASSERT_TRUE(ParsePortSetting(c.com, c.text, s, error)) << error;
    EXPECT_EQ(s.com, c.com);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(c.kind == LineKind::kUnix || c.kind == LineKind::kDevice ? s.path : s.host, c.hostOrPath);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.fd, c.fd);
    EXPECT_EQ(s.server, c.server);
    EXPECT_EQ(s.telnet, c.telnet);
    EXPECT_EQ(s.pace, c.pace);
    EXPECT_EQ(s.base, c.base);
    EXPECT_EQ(s.irq, c.irq);
    EXPECT_EQ(s.model, c.model);
    EXPECT_EQ(s.divisor, c.divisor);
  }
}

// Every line form takes the caller's character set; code page 437 unless
// the setting says otherwise.
TEST(PortSettings, CharsetOnEveryLine) {
  // Two rules sit among the rows: the value is matched without regard to case (UTF8 is utf8), and
  // when an option is given twice the last one wins, so utf8 followed by cp437 ends as cp437.
  struct Case {
    const char* text;
    Charset charset;
  } cases[] = {
      {"null", Charset::kCp437},
      {"stdio,charset=utf8", Charset::kUtf8},
      {"fd:3,telnet=on,charset=auto", Charset::kAuto},
      {"fd:3,charset=UTF8,telnet=on", Charset::kUtf8},
      {"tcp:10.0.0.5:2323,charset=cp437", Charset::kCp437},
      {"telnet::0,server=on,charset=auto", Charset::kAuto},
      {"unix:/tmp/s,charset=utf8", Charset::kUtf8},
      {"pty,charset=auto", Charset::kAuto},
      {"/dev/ttyS0,charset=utf8,baud=2400", Charset::kUtf8},
      {"null,charset=utf8,charset=cp437", Charset::kCp437},
  };
  for (const Case& c : cases) {
    PortSetting s;
    std::string error;
    ASSERT_TRUE(ParsePortSetting(1, c.text, s, error)) << c.text << ": " << error;
    EXPECT_EQ(s.charset, c.charset) << c.text;
  }
}

// What the door server tells a door of the line it hands over.
TEST(PortSettings, AHandedOverLineSaysHowItCameAndFromWhere) {
  // telnet=agreed sets two flags, since an agreed line is still a telnet line, while telnet=on
  // sets only the first. A peer keeps its own colons and brackets, and via and peer may come in
  // either order.
  struct Case {
    const char* text;
    bool telnet, agreed, rlogin;
    const char* via;
    const char* peer;
  } cases[] = {
      {"fd:3,telnet=agreed", true, true, false, "", ""},
      {"fd:3,telnet=on", true, false, false, "", ""},
      {"fd:3,telnet=off", false, false, false, "", ""},
      {"fd:3,rlogin=on,pace=off", false, false, true, "", ""},
      {"stdio,telnet=agreed", true, true, false, "", ""},
      {"fd:3,via=ssh,peer=[2001:db8::7]:50312", false, false, false, "ssh", "[2001:db8::7]:50312"},
      {"fd:3,peer=192.0.2.7:23,via=ssh", false, false, false, "ssh", "192.0.2.7:23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PortSetting s;
    std::string error;
    ASSERT_TRUE(ParsePortSetting(1, c.text, s, error)) << error;
    EXPECT_EQ(s.telnet, c.telnet);
    EXPECT_EQ(s.telnetAgreed, c.agreed);
    EXPECT_EQ(s.rlogin, c.rlogin);
    EXPECT_EQ(s.via, c.via);
    EXPECT_EQ(s.peer, c.peer);
  }
}

// The numeric rows sit just outside the limits: interrupts 2 and 16 around 3 to 15, speed 49 below
// 50. Some refusals depend on a combination: port 0 is refused here but accepted with server=on,
// and rlogin=on is refused once telnet is on. 0x3G8 must fail whole, not be read as 0x3.
TEST(PortSettings, RefusedWithTheReason) {
  struct Case {
    const char* text;
    // Looked for anywhere in the error, so the message may say more around it.
    const char* says;
  } cases[] = {
      {"", "unknown line ''"},
      {"serial", "unknown line 'serial'"},
      {"nullx", "unknown line 'nullx'"},
      {"fd:", "fd: needs a descriptor number"},
      {"fd:x", "fd: needs a descriptor number, not 'x'"},
      {"tcp:localhost", "needs HOST:PORT"},
      {"tcp:localhost:70000", "port '70000' is not 0 to 65535"},
      {"tcp:localhost:0", "port 0 is only for a listening line"},
      {"unix:", "unix: needs a socket path"},
      {"null,uart=16750", "uart '16750' is not 8250b, 16450, 16550 or 16550a"},
      {"null,base=0x20", "base '0x20' is not an I/O address"},
      {"null,base=0x3G8", "base '0x3G8' is not an I/O address"},
      {"null,base=", "base '' is not an I/O address"},
      {"null,irq=2", "irq '2' is not 3 to 15"},
      {"null,irq=16", "irq '16' is not 3 to 15"},
      {"null,baud=49", "baud '49' is not 50 to 115200"},
      {"null,baud=230400", "baud '230400' is not 50 to 115200"},
      {"null,pace=no", "pace must be on or off, not 'no'"},
      {"null,speed=9600", "unknown option 'speed'"},
      {"null,irq", "option 'irq' needs a value"},
      {"null,server=on", "server=on needs a tcp:, telnet: or unix: line"},
      {"pty,telnet=on", "telnet=on needs a socket or descriptor line"},
      {"/dev/ttyS0,telnet=on", "telnet=on needs a socket or descriptor line"},
      {"fd:3,charset=latin1", "charset 'latin1' is not utf8, cp437 or auto"},
      {"fd:3,charset=", "charset '' is not utf8, cp437 or auto"},
      {"fd:3,charset", "option 'charset' needs a value"},
      {"fd:3,telnet=yes", "telnet must be on, off or agreed, not 'yes'"},
      {"telnet:h:23,telnet=agreed", "telnet=agreed is for a line handed over (fd:N or stdio)"},
      {"fd:3,telnet=on,rlogin=on", "rlogin=on needs a socket or descriptor line without telnet"},
      {"pty,rlogin=on", "rlogin=on needs a socket or descriptor line without telnet"},
      {"fd:3,via=SSH", "via 'SSH' is not a name of 1 to 16 small letters"},
      {"fd:3,via=", "via '' is not a name of 1 to 16 small letters"},
      {"fd:3,peer=host name:22", "peer 'host name:22' is not an address and port"},
  };
  for (const Case& c : cases) {
    PortSetting s;
    // A value that is neither COM1's default base nor in any of the texts, so a parser that filled
    // in the result before it had accepted the whole setting would be noticed.
    s.base = 0x1234;
    std::string error;
    EXPECT_FALSE(ParsePortSetting(1, c.text, s, error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
    EXPECT_EQ(s.base, 0x1234) << "a refused setting leaves the result alone";
  }
}

// A machine that cannot be built as configured does not start.
struct RefusedCase {
  // Set on top of a working COM1, so it must name another port: COM1 here would replace the line
  // the case relies on.
  const char* variable;
  const char* value;
  // Used in two ways: as the exact start of what Init returns, and as a regular expression over
  // the ended program's error output. Keep characters special to a regular expression out of it.
  const char* message;
};
// Each case fails for a different reason: an option that does not parse, a socket that cannot be
// reached, a device that cannot be opened, and a base that is valid alone but already taken by
// COM1 at its default 0x3F8.
const RefusedCase kRefused[] = {
    {"VIREO_COM2", "null,uart=z80", "VIREO_COM2: uart 'z80' is not"},
    {"VIREO_COM3", "unix:/nonexistent/dir/sock", "VIREO_COM3: cannot connect to /nonexistent/dir/sock"},
    {"VIREO_COM4", "/nonexistent/ttyS9", "VIREO_COM4: cannot open /nonexistent/ttyS9"},
    {"VIREO_COM5", "null,base=0x3F8", "VIREO_COM5: base 0x3F8 overlaps COM1"},
};

// Clears all eight variables first, so that the port refused in the previous case does not fail
// this one too.
void SetPorts(const RefusedCase& c) {
  for (int n = 1; n <= 8; ++n) unsetenv(("VIREO_COM" + std::to_string(n)).c_str());
  setenv("VIREO_COM1", "null", 1);
  setenv(c.variable, c.value, 1);
}

// Init names the variable and takes down what it built: COM1, opened
// before the refusal, is gone from the bus again.
TEST(PortSettings, InitRefusesNamingTheVariableAndLeavesNoUart) {
  // Offset 7 is the scratch register, which on the default 16550A simply gives back the last byte
  // written. That makes it a plain test of whether a chip answers at COM1's address.
  constexpr uint16_t kCom1Scratch = 0x3F8 + 7;
  pc::machine::Init();
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.variable);
    SetPorts(c);
    // rfind with position 0 can match only at the start, so the result must begin with the
    // variable's name and not merely contain it.
    EXPECT_EQ(Init().rfind(c.message, 0), 0u);
    // Write, then read back: a UART left on the bus would return 0x5A.
    pc::machine::Out(kCom1Scratch, 0x5A);
    EXPECT_NE(pc::machine::In(kCom1Scratch), 0x5A) << "a UART is still at COM1";
    // Called after a refused Init as well, before the next case calls Init again.
    Shutdown();
  }
  // The environment belongs to the whole process, so later tests would otherwise inherit the last
  // refused setting.
  for (int n = 1; n <= 8; ++n) unsetenv(("VIREO_COM" + std::to_string(n)).c_str());
}

// The whole program's power-on with those settings, and its end.
[[noreturn]] void PowerOnWith(const RefusedCase& c) {
  // Runs in the death test's child process, so these variables never reach the parent and need no
  // clearing afterwards.
  SetPorts(c);
  setenv("VIREO_CONSOLE", "none", 1);
  char name[] = "uart_tests";
  char* argv[] = {name, nullptr};
  // The program body is empty, because power-on should fail before it matters. Passing the result
  // to exit makes it the process's status, which the test expects to be 1, and keeps the promise
  // not to return.
  std::exit(pc::dos::RunProgram(1, argv, [] {}));
}

// The threadsafe style starts the test binary anew for each child instead of carrying on from a
// bare fork, which would copy locks held by other threads but not the threads that release them.
TEST(PortSettingsDeathTest, PowerOnEndsTheProgramNamingTheVariable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const RefusedCase& c : kRefused) EXPECT_EXIT(PowerOnWith(c), ::testing::ExitedWithCode(1), c.message);
}

}  // namespace
}  // namespace pc::uart
