/*
 * Runs the door's start-up on records written below root_ and checks what the session, the screen
 * and the port layer look like afterwards. Cases change fields in config_ and door_, write them
 * out, and call Start, which gives nullopt when the session is running and the exit code when
 * start-up ended the door. Screen contents, the environment, DoorSession and PortOperations
 * outlive a single Start, so cases that loop reset what they use before each round. The serial
 * cases put counting or logging functions into PortOperations before they start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "doorkit/ansi.h"
#include "doorkit/capture.h"
#include "doorkit/door_session.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "serial/port.h"
#include "tests/doorkit/door_session_fixture.h"

namespace door_session_test {
namespace {

// Stands in front of the error messages expected below; the usage line goes without it.
const std::string kMark = "\xFE";
const std::string kDashes(75, '-');

struct StartFailure {
  const char* name;
  std::vector<std::string> args;  // after the program name
  const char* system;             // nullptr: SYSTEM unset
  bool configPresent;
  std::vector<std::string> message;  // the lines after the banner and the dashes
};

class StartFailureTest : public SessionTest, public ::testing::WithParamInterface<StartFailure> {};

// The message begins on row 3, under the banner and the dashes. The row after its last line must
// be empty, so an extra line fails the case, and row 10 must have lost the text put there
// beforehand.
TEST_P(StartFailureTest, ShowsTheErrorBlockAndEndsWithCodeZero) {
  const StartFailure& c = GetParam();
  // Only the configuration record of node 7 is written here, and no door record. A case that names
  // another node therefore stops at its CONFIG file, and DoorFileMissing gets one step further and
  // stops at VRDOOR.7.
  if (c.configPresent) WriteFile(ConfigPath(), config_);
  std::vector<std::string> args{"pager1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  SetArgs(args);
  // The environment belongs to the whole process, so a case without SYSTEM has to remove the value
  // an earlier test may have set.
  if (c.system) setenv("SYSTEM", c.system, 1);
  else unsetenv("SYSTEM");
  // Something on the screen before: the error block clears it.
  pc::console::GotoXY(1, 10);
  pc::console::Write("left over");

  EXPECT_EQ(Start(), 0);

  EXPECT_EQ(ScreenRow(1), kDoorKitBanner);
  EXPECT_EQ(ScreenRow(2), kDashes);
  for (size_t i = 0; i < c.message.size(); ++i) EXPECT_EQ(ScreenRow(3 + static_cast<int>(i)), c.message[i]);
  EXPECT_EQ(ScreenRow(3 + static_cast<int>(c.message.size())), "");
  EXPECT_EQ(ScreenRow(10), "");
}

const std::string kSystemLine1 = kMark + " You Must have enviroment SYSTEM set to point to your bbs path!";
const std::string kSystemLine2 = kMark + " Example: SET SYSTEM=C:\\BBS\\";
const std::string kInvalid = kMark + " Invalid Node Number!";

// LongArgumentIsCut passes 81 characters; the first 80 are 79 spaces and "8", which is node 8,
// while the uncut text would be an invalid number. Beyond32Bits has 7 in its low 32 bits, so a
// conversion that wrapped would take it for node 7 instead of refusing it. HexNode shows that
// "$0A" is read as hexadecimal and that the file extension is decimal.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    ::testing::Values(
        StartFailure{"NoArgument", {}, "C:\\BBS", true, {"Usage  : DOORNAME <Node Number>"}},
        StartFailure{"Zero", {"0"}, "C:\\BBS", true, {kInvalid}},
        StartFailure{"Above255", {"256"}, "C:\\BBS", true, {kInvalid}},
        StartFailure{"Negative", {"-1"}, "C:\\BBS", true, {kInvalid}},
        StartFailure{"TrailingLetter", {"7a"}, "C:\\BBS", true, {kInvalid}},
        StartFailure{"Empty", {""}, "C:\\BBS", true, {kInvalid}},
        StartFailure{"Beyond32Bits", {"$100000007"}, "C:\\BBS", true, {kInvalid}},
        // The argument is cut to 80 characters before it is converted.
        StartFailure{"LongArgumentIsCut",
                     {std::string(79, ' ') + "8x"},
                     "C:\\BBS",
                     true,
                     {kMark + " File Not Found: C:\\BBS\\CONFIG.8"}},
        StartFailure{"HexNode", {"$0A"}, "C:\\BBS", true, {kMark + " File Not Found: C:\\BBS\\CONFIG.10"}},
        StartFailure{"LeadingZero", {"07"}, "C:\\BBS", false, {kMark + " File Not Found: C:\\BBS\\CONFIG.7"}},
        StartFailure{"SystemUnset", {"7"}, nullptr, true, {kSystemLine1, kSystemLine2}},
        StartFailure{"SystemEmpty", {"7"}, "", true, {kSystemLine1, kSystemLine2}},
        StartFailure{"SystemLowerCase", {"7"}, "c:\\bbs", false, {kMark + " File Not Found: C:\\BBS\\CONFIG.7"}},
        StartFailure{"SystemWithSeparator", {"7"}, "C:\\BBS\\", false, {kMark + " File Not Found: C:\\BBS\\CONFIG.7"}},
        StartFailure{"DoorFileMissing", {"7"}, "c:\\bbs", true, {kMark + " File Not Found: C:\\BBS\\DOORS\\VRDOOR.7"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The configuration is written but no door record, so start-up stops at the door file and the
// message shows the directory as it was converted.
TEST_F(SessionTest, DoorDirectoryIsUpperCasedInTheMessage) {
  PutText(config_, kCfgDoorDirectory, "c:\\bbs\\doors");
  WriteFile(ConfigPath(), config_);
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(ScreenRow(3), kMark + " File Not Found: C:\\BBS\\DOORS\\VRDOOR.7");
}

// A DOS directory of exactly n characters under C:\BBS\, made on the host:
// a first component of the length given, then components of at most 50.
std::string DirectoryOfLength(const fs::path& root, size_t n, size_t first = 50) {
  // Starts at 6 characters, and each round adds a backslash and one component. For n = 80 the
  // first round gives 6 + 1 + 50 = 57 and the second 57 + 1 + 22 = 80. A round that ended at n - 1
  // would leave room for the backslash alone, so lengths must be chosen to avoid that.
  std::string dos = "C:\\BBS";
  fs::path host = root / "BBS";
  for (char part = 'a'; dos.size() < n; ++part) {
    const size_t len = std::min<size_t>(part == 'a' ? first : 50, n - dos.size() - 1);
    const std::string component(len, part);
    dos += "\\" + component;
    host /= component;
  }
  fs::create_directories(host);
  return dos;
}

// Drops the three characters of "C:\" and turns the separators round, so the DOS path must be
// absolute.
fs::path HostOf(const fs::path& root, const std::string& dos) {
  std::string rel = dos.substr(3);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return root / rel;
}

// The names of the node's two records, built the way start-up builds them,
// are refused when they would be cut to fit: a door directory of 246
// characters on node 12 would be cut to another node's VRDOOR.1, a SYSTEM
// of more than 80 characters to another directory. The start stops with
// the run-time error 3 (path not found) and one line on stderr with the
// whole name, reading nothing under the cut name.
TEST_F(SessionTest, RecordNameThatWouldBeCutIsRefused) {
  // A door file name holds at most 255 characters. A directory of 246 plus "\VRDOOR.7" is exactly
  // 255, but with "\VRDOOR.12" it is 256 and would lose the 2; a directory of 248 on node 7 makes
  // 257 and would lose ".7". The BBS directory holds at most 80 characters including its final
  // separator, so a SYSTEM of 79 without one still fits and a SYSTEM of 80 without one does not.
  struct Case {
    const char* name;
    size_t systemLength;   // 0: C:\BBS
    size_t systemFirst;    // length of its first component below C:\BBS
    bool systemSeparator;  // SYSTEM ends in "\"
    size_t doorDirLength;  // 0: C:\BBS\DOORS
    int node;
    const char* refused;  // "configuration file", "door information file", nullptr: started
  };
  const Case cases[] = {
      {"DoorDirectoryOnNode12CutToNode1", 0, 0, false, 246, 12, "door information file"},
      {"DoorDirectoryCutToVRDOOR", 0, 0, false, 248, 7, "door information file"},
      {"DoorDirectoryThatJustFits", 0, 0, false, 246, 7, nullptr},
      // Its 80th character is a "\": cut there it names a directory above.
      {"SystemCutToADirectoryAbove", 120, 72, true, 0, 7, "configuration file"},
      {"SystemCutInAName", 120, 50, true, 0, 7, "configuration file"},
      {"SystemOf80WithoutSeparator", 80, 50, false, 0, 7, "configuration file"},
      {"SystemOf81EndingInSeparator", 81, 50, true, 0, 7, "configuration file"},
      {"SystemOf300", 300, 50, false, 0, 7, "configuration file"},
      {"SystemOf79WithoutSeparator", 79, 50, false, 0, 7, nullptr},
      {"SystemOf80WithSeparator", 80, 50, true, 0, 7, nullptr},
  };
  for (const Case& c : cases) {
    // Each round is a complete start in the same process. The session values and the BBS tree are
    // cleared first, so that no file or value of the round before can be found.
    ResetSessionValues();
    fs::remove_all(root_ / "BBS");
    fs::create_directories(root_ / "BBS" / "DOORS");
    const std::string node = std::to_string(c.node);
    SetArgs({"pager1", node});
    std::string system = "C:\\BBS";
    if (c.systemLength > 0) {
      // The separator counts towards systemLength, so the directory itself is made one character
      // shorter when one follows.
      system = DirectoryOfLength(root_, c.systemLength - (c.systemSeparator ? 1 : 0), c.systemFirst);
      if (c.systemSeparator) system += "\\";
    }
    // 6 is the length of "C:\BBS", and 12 below is that of "C:\BBS\DOORS". The cases depend on
    // exact lengths, so a wrong one stops the test.
    ASSERT_EQ(system.size(), c.systemLength > 0 ? c.systemLength : 6) << c.name;
    setenv("SYSTEM", system.c_str(), 1);
    std::string bbsDir = system.back() == '\\' ? system : system + "\\";
    std::string doorDir = c.doorDirLength > 0 ? DirectoryOfLength(root_, c.doorDirLength) : "C:\\BBS\\DOORS";
    ASSERT_EQ(doorDir.size(), c.doorDirLength > 0 ? c.doorDirLength : 12) << c.name;
    // Set in every round, because config_ still holds the directory of the round before.
    PutText(config_, kCfgDoorDirectory, doorDir);
    PutText(door_, kDiCallerName, "This Node's Caller");
    // A copy that differs in the caller's name, so the name in DoorSession tells which of the two
    // files was read.
    std::string other = door_;
    PutText(other, kDiCallerName, "Another Node's");
    // This node's records, and records under every name a cut could give.
    WriteFile(HostOf(root_, bbsDir + "CONFIG." + node), config_);
    WriteFile(HostOf(root_, doorDir + "\\VRDOOR." + node), door_);
    // (A cut SYSTEM that still ends in a directory finds this CONFIG there.)
    const std::string cutDir = bbsDir.substr(0, bbsDir.substr(0, 80).rfind('\\') + 1);
    // The first 80 characters are taken and then shortened to their last separator. With a first
    // component of 72 the 80th character is itself the separator; with 50 the result ends after
    // the first component, at 58 characters. A directory that fits comes out unchanged, and
    // nothing more is written.
    if (cutDir != bbsDir) WriteFile(HostOf(root_, cutDir + "CONFIG." + node), config_);
    const std::string wholeDoor = doorDir + "\\VRDOOR." + node;
    // Cutting at 255 gives "VRDOOR.1" for the 256-character name and "VRDOOR" for the
    // 257-character one. Both then exist with the other caller in them, so opening a cut name
    // would succeed and be noticed.
    if (wholeDoor.size() > 255) WriteFile(HostOf(root_, wholeDoor.substr(0, 255)), other);

    ::testing::internal::CaptureStderr();
    std::optional<int> code = Start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The names that just fit must load this node's record and leave stderr empty.
    if (!c.refused) {
      EXPECT_EQ(code, std::nullopt) << c.name << ": " << err;
      EXPECT_EQ(DoorText(kDiCallerName, kDiCallerNameRoom), "This Node's Caller") << c.name;
      EXPECT_EQ(err, "") << c.name;
      continue;
    }
    EXPECT_EQ(code, 3) << c.name;
    // The line has to carry the uncut name, which is put together here from the same parts
    // start-up uses.
    const std::string whole =
        std::string(c.refused) == "configuration file" ? bbsDir + "CONFIG." + node : doorDir + "\\VRDOOR." + node;
    const std::string line = LineStartingWith(err, std::string(c.refused) + " " + whole + ": ");
    // Either reason is accepted, as a cut can change the file's name or the directory it lies in.
    EXPECT_TRUE(line.ends_with(", it would name another file; not opened") ||
                line.ends_with(", it would name another directory; not opened"))
        << c.name << ": " << err;
    EXPECT_NE(DoorText(kDiCallerName, kDiCallerNameRoom), "Another Node's") << c.name;
  }
}

TEST_F(SessionTest, ShortConfigurationFileIsReadPastTheEnd) {
  config_.resize(kBbsConfigSize - 1);
  WriteNodeFiles();
  EXPECT_EQ(Start(), 100);
  // The 21 characters compared end after "at "; what follows them on the row is left open.
  EXPECT_EQ(ScreenRow(1).substr(0, 21), "Runtime error 100 at ");
}

TEST_F(SessionTest, ShortDoorFileIsReadPastTheEnd) {
  door_.resize(kDoorInfoSize - 1);
  WriteNodeFiles();
  EXPECT_EQ(Start(), 100);
}

// Both files are longer than their records. The extra bytes must neither stop the start nor get
// into the records, which are compared with the first part of each file over their full size.
TEST_F(SessionTest, LongFilesGiveTheirFirstRecord) {
  config_[9999] = 'z';
  config_ += std::string(50, 'x');
  door_[1452] = 'q';
  door_ += std::string(47, 'y');
  WriteNodeFiles();
  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(DoorSession.BbsConfig.Bytes), kBbsConfigSize),
            config_.substr(0, kBbsConfigSize));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(DoorSession.DoorInfo.Bytes), kDoorInfoSize),
            door_.substr(0, kDoorInfoSize));
  EXPECT_EQ(DoorSession.NodeNumber, kNode);
  EXPECT_EQ(DoorSession.BbsDir, "C:\\BBS\\");
}

TEST_F(SessionTest, GraphicsModeIsAnsOnlyForExactlyAns) {
  struct Case {
    std::string field;
    const char* mode;
  };
  // The match is case-sensitive and needs the whole word: "ans" and "AN" both give ASC, as does an
  // empty field.
  for (const Case& c : std::vector<Case>{{"ANS", "ANS"}, {"ans", "ASC"}, {"ASC", "ASC"}, {"", "ASC"}, {"AN", "ASC"}}) {
    ResetSessionValues();
    PutText(door_, kDiGraphics, c.field);
    WriteNodeFiles();
    ASSERT_EQ(Start(), std::nullopt);
    EXPECT_EQ(DoorSession.GraphicsMode, c.mode) << c.field;
  }
}

TEST_F(SessionTest, StatusBarWindowOnFiftyRows) {
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 50);
  pc::console::Init();
  door_[kDiStatusBarFlag] = 2;  // any non-zero byte is on
  WriteNodeFiles();
  // The position is set on the full screen, before start-up puts a window below the bar.
  pc::console::GotoXY(17, 30);

  ASSERT_EQ(Start(), std::nullopt);

  // The bar takes rows 1 and 2, so the window runs from 3 to 50. OutRow counts screen rows and
  // stays 30, while WhereY counts from the window's top: 30 - 2 = 28.
  EXPECT_EQ(DoorSession.ConsoleRows, 50);
  EXPECT_EQ(pc::console::WindowTop(), 3);
  EXPECT_EQ(pc::console::WindowBottom(), 50);
  EXPECT_EQ(DoorSession.OutCol, 17);
  EXPECT_EQ(DoorSession.OutRow, 30);
  // The cursor keeps its place on the screen.
  EXPECT_EQ(pc::console::WhereX(), 17);
  EXPECT_EQ(pc::console::WhereY(), 28);
  // The bar is drawn: the name in the bar colours, the gaps too.
  EXPECT_EQ(ColourText(1, 1, 10), "Ann Caller");
  // Foreground 14 on background 1 is attribute 14 + 16 = 30. One cell on each of the bar's two
  // rows is checked.
  EXPECT_EQ(ColourAttr(1, 29), 14 + 16 * 1);
  EXPECT_EQ(ColourAttr(2, 80), 14 + 16 * 1);
}

TEST_F(SessionTest, CursorOnTheBarRowsEndsAtTheWindowsTopLeft) {
  door_[kDiStatusBarFlag] = 1;
  for (int row : {1, 2}) {
    ResetSessionValues();
    // The round before leaves a window that starts on row 3. The console is set up afresh before
    // GotoXY, so that row means a row of the screen and the cursor really stands where the bar
    // will be.
    pc::console::Init();
    WriteNodeFiles();
    pc::console::GotoXY(40, row);
    ASSERT_EQ(Start(), std::nullopt);
    EXPECT_EQ(pc::console::WhereX(), 1) << row;
    EXPECT_EQ(pc::console::WhereY(), 1) << row;
  }
}

// Only the column changes here: the cursor goes from column 33 to 1 and keeps row 12. With the bar
// on, a cursor below it keeps its column as well.
TEST_F(SessionTest, WithoutTheBarTheCursorGoesToTheStartOfItsRow) {
  WriteNodeFiles();
  pc::console::GotoXY(33, 12);
  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_EQ(pc::console::WindowTop(), 1);
  EXPECT_EQ(pc::console::WindowBottom(), 25);
  EXPECT_EQ(pc::console::WhereX(), 1);
  EXPECT_EQ(pc::console::WhereY(), 12);
  EXPECT_EQ(ColourAttr(1, 1), 0x07);  // no bar
}

TEST_F(SessionTest, StartTicksAreTakenFirst) {
  WriteNodeFiles();
  // Read before Start, so the three equal values show that the session, key and status clocks all
  // begin at the tick count from the outset of start-up.
  uint32_t before = pc::clock::BiosTicks();
  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_EQ(DoorSession.SessionStartTicks, before);
  EXPECT_EQ(DoorSession.LastKeyTicks, before);
  EXPECT_EQ(DoorSession.LastStatusTicks, before);
  EXPECT_FALSE(DoorSession.TimeWarned);
}

// Whatever was left in the door kit before (by a harness, or a session run
// earlier in the same process), start-up begins from the program's state.
TEST_F(SessionTest, StartBeginsFromTheProgramsInitialState) {
  WriteNodeFiles();
  // Everything set from here to the call of Start differs from the value expected afterwards, so a
  // field that start-up left alone would fail its check.
  KeyInput.ChatActive = KeyInput.SysopBreak = KeyInput.LastKeyLocal = KeyInput.KeyEnd = true;
  AnsiRenderer.AnsiState = kAnsiSequence;
  AnsiRenderer.AnsiParams = "1;";
  AnsiRenderer.SavedCol = AnsiRenderer.SavedRow = 5;
  ColourOutput.LastBackground = "1";
  ColourOutput.TextCount = 9;
  DoorSession.LastPortError = 8906;
  DoorSession.DoorPortIndex = 3;

  ASSERT_EQ(Start(), std::nullopt);

  EXPECT_FALSE(KeyInput.ChatActive || KeyInput.SysopBreak || KeyInput.LastKeyLocal || KeyInput.KeyEnd);
  EXPECT_EQ(AnsiRenderer.AnsiState, 0);
  EXPECT_TRUE(AnsiRenderer.AnsiParams.empty());
  EXPECT_EQ(AnsiRenderer.SavedCol, 0);
  EXPECT_EQ(AnsiRenderer.SavedRow, 0);
  EXPECT_TRUE(ColourOutput.LastBackground.empty());
  EXPECT_EQ(ColourOutput.TextCount, 0);
  // A local session opens no port: nothing of an earlier opening remains.
  EXPECT_EQ(DoorSession.LastPortError, 0);
  EXPECT_EQ(DoorSession.DoorPortIndex, 0);
}

TEST_F(SessionTest, CaptureFlagOpensTheCaptureFileAtStart) {
  door_[kDiCaptureFlag] = 1;
  WriteNodeFiles();
  // Makes sure that the file found after Start was made by this start.
  ASSERT_FALSE(fs::exists(CapturePath()));
  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(fs::exists(CapturePath()));
  CaptureAppend("hello");
  // Closed before it is read back, so the comparison sees the finished file.
  CloseCapture();
  EXPECT_EQ(ReadFile(CapturePath()), "hello");
}

TEST_F(SessionTest, ConfigurationFileIsNeverWritten) {
  WriteNodeFiles();
  ASSERT_EQ(Start(), std::nullopt);
  // The file is compared after DoorExit, so both the start and the end of a session are covered.
  ASSERT_EQ(HaltCode([] { DoorExit(); }), std::nullopt);
  EXPECT_EQ(ReadFile(ConfigPath()), config_);
}

// ---- the serial port --------------------------------------------------------

// Counts every call of every slot of the operation table.
int gSerialCalls = 0;

// Only the specialisation for function pointers is defined. It takes the result and parameter
// types from the slot's own type, so Call has exactly the signature the slot needs, and a slot
// that is not a plain function pointer fails to compile.
template <typename F>
struct Counting;
template <typename R, typename... A>
struct Counting<R (*)(A...)> {
  static R Call(A...) {
    ++gSerialCalls;
    // Gives a zero or null result for slots that return something; for void slots the statement is
    // left out at compile time.
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
template <typename F>
void Count(F& slot) {
  slot = &Counting<F>::Call;
}

// Slots are replaced one by one, so a slot added to PortOperationTable has to be added here too,
// or calls through it would not be counted.
void InstallCountingTable() {
  PortOperationTable& t = PortOperations;
  Count(t.OpenPortConfigured), Count(t.OpenPort), Count(t.ClosePort), Count(t.SetLineParams);
  Count(t.GetLineParams), Count(t.SetModemControl), Count(t.GetModemControl), Count(t.GetChar);
  Count(t.PeekChar), Count(t.PutChar), Count(t.StartTransmitter), Count(t.CharReady);
  Count(t.TransmitReady), Count(t.SendBreak), Count(t.ActivatePort), Count(t.DeactivatePort);
  Count(t.SaveUartState), Count(t.RestoreUartState), Count(t.ReportError), Count(t.GetLineStatus);
  Count(t.GetModemStatus), Count(t.SetHardwareFlow), Count(t.HardwareFlowState);
  Count(t.SetSoftwareFlow), Count(t.SoftwareFlowState), Count(t.SetFlowChars);
  Count(t.GetBufferStatus), Count(t.FlushBuffers), Count(t.SetPortResources);
}

TEST_F(SessionTest, LocalSessionMakesNoSerialCall) {
  // The counter is a global and must be cleared before the table can be called.
  gSerialCalls = 0;
  InstallCountingTable();
  door_[kDiStatusBarFlag] = 1;
  door_[kDiCaptureFlag] = 1;
  // A value other than 1, to show that 3 also makes the session local.
  door_[kDiLocalFlag] = 3;
  WriteNodeFiles();

  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_EQ(DoorSession.DoorPort, nullptr);
  ASSERT_EQ(HaltCode([] { DoorExit(); }), std::nullopt);

  EXPECT_EQ(gSerialCalls, 0);
  // The session's end must leave a door file of full record size.
  EXPECT_EQ(ReadFile(DoorPath()).size(), static_cast<size_t>(kDoorInfoSize));
}

// A fake device layer that writes down what the door asks of it.
std::vector<std::string> gLog;
// The one record handed out by every successful opening. Its address lets ClosePort tell the
// door's own handle from any other, which is logged as "stranger".
PortRecord gFakePort;
uint16_t gFailOpenNumber = 0;  // the opening that fails (1 or 2), with gFailCode
uint16_t gFailCode = 0;
int gOpens = 0;

// The slots are plain function pointers, so these lambdas cannot capture and keep their state in
// the globals above. The log, the opening count and the fake port are reset here, but
// gFailOpenNumber and gFailCode are not; callers set those themselves.
void InstallLoggingTable() {
  gLog.clear();
  gOpens = 0;
  gFakePort.Options = DefaultPortOptions;
  gFakePort.McrShadow = 0;
  gFakePort.OutCount = 0;
  PortOperations.SetPortResources = [](uint8_t index, uint16_t base, uint8_t irq, uint8_t vector) {
    gLog.push_back("resources " + std::to_string(index) + " " + std::to_string(base) + " " + std::to_string(irq) + " " +
                   std::to_string(vector));
  };
  PortOperations.OpenPort = [](PortRecord*& p, uint8_t index, uint16_t in, uint16_t out) {
    gLog.push_back("open " + std::to_string(index) + " " + std::to_string(in) + " " + std::to_string(out) +
                   (p ? " with handle" : ""));
    // The count goes up before the comparison, so the first opening is number 1 and a
    // gFailOpenNumber of 0 makes none fail. A failure is reported as a null handle with the code
    // in AsyncError, and a success clears AsyncError.
    if (++gOpens == gFailOpenNumber) {
      p = nullptr;
      AsyncError = gFailCode;
      return;
    }
    AsyncError = 0;
    p = &gFakePort;
  };
  PortOperations.ClosePort = [](PortRecord*& p) {
    gLog.push_back(std::string("close") + (p == &gFakePort ? "" : " stranger"));
    p = nullptr;
  };
  PortOperations.SetLineParams = [](PortRecord* p, int32_t baud, uint8_t parity, uint8_t data, uint8_t stop) {
    gLog.push_back("line " + std::to_string(baud) + " " + std::to_string(parity) + " " + std::to_string(data) + " " +
                   std::to_string(stop));
  };
  PortOperations.SetModemControl = [](PortRecord* p, bool dtr, bool rts) {
    // DTR is bit 0 and RTS bit 1, so "modem 1" in the log means DTR alone and "modem 3" both
    // lines. The options are logged with each call to show what was in force at that moment.
    p->McrShadow = static_cast<uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
    gLog.push_back("modem " + std::to_string(p->McrShadow.load()) + " options " + std::to_string(p->Options));
  };
}

class RemoteStartTest : public SessionTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, so the remote values and the logging table go on top of what it
    // prepares.
    SessionTest::SetUp();
    door_[kDiLocalFlag] = 0;
    PutInt32(door_, kDiBaudRate, 38400);
    PutText(config_, kCfgBaseText, "$2F8");
    PutText(config_, kCfgVectorText, "11");
    config_[kCfgPortIrq] = 3;
    gFailOpenNumber = 0;
    InstallLoggingTable();
  }
};

TEST_F(RemoteStartTest, OpensTwiceRaisingTheModemLinesAndKeepingThemUp) {
  WriteNodeFiles();
  ASSERT_EQ(Start(), std::nullopt);
  // 0x77 without 0x30: closing keeps the caller on line.
  const std::string kept = " options " + std::to_string(0x47);
  // "$2F8" is hexadecimal for 760, and the options are 0x77 - 0x30 = 0x47 = 71. The port is first
  // opened with buffers of 2148 and 4096, where DTR and then RTS are raised, then closed and
  // opened again with 1000 and 1000. The options have to change before the close, or closing would
  // not keep the lines up. Neither "open" entry says "with handle", so the handle is null at both
  // openings.
  EXPECT_EQ(gLog, (std::vector<std::string>{"resources 1 760 3 11", "open 1 2148 4096", "modem 1" + kept,
                                            "modem 3" + kept, "close", "open 1 1000 1000", "line 38400 0 8 1",
                                            "modem 3" + kept, "modem 3" + kept}));
  EXPECT_EQ(DoorSession.DoorPort, &gFakePort);
  EXPECT_EQ(DoorSession.DoorPortIndex, 1);
  EXPECT_EQ(DoorSession.LastPortError, 0);
}

// "COM" is no number and gives base 0. "300" is one, but 300 - 256 = 44 is what remains in 8 bits.
// The index is the port number less one, so 0 wraps to 255. The fake accepts all of these, and the
// session still starts.
TEST_F(RemoteStartTest, ResourceTextsThatAreNotNumbersGiveZero) {
  PutText(config_, kCfgBaseText, "COM");
  PutText(config_, kCfgVectorText, "300");  // only the low 8 bits count
  config_[kCfgPortNumber] = 0;              // index 255
  WriteNodeFiles();
  ASSERT_EQ(Start(), std::nullopt);
  // Stops the test before the log is indexed if start-up asked for less than this.
  ASSERT_GE(gLog.size(), 2u);
  EXPECT_EQ(gLog[0], "resources 255 0 3 44");
  EXPECT_EQ(gLog[1], "open 255 2148 4096");
}

TEST_F(RemoteStartTest, DoorExitDrainsAndClosesThePort) {
  WriteNodeFiles();
  ASSERT_EQ(Start(), std::nullopt);
  // Drops the entries of start-up, so the comparison covers the exit alone: one close with the
  // door's own handle and no modem call that would lower the lines.
  gLog.clear();
  ASSERT_EQ(HaltCode([] { DoorExit(); }), std::nullopt);
  EXPECT_EQ(gLog, std::vector<std::string>{"close"});
  EXPECT_EQ(DoorSession.DoorPort, nullptr);
  EXPECT_EQ(ReadFile(DoorPath()).size(), static_cast<size_t>(kDoorInfoSize));
}

TEST_F(RemoteStartTest, FailingOpeningsShowOneLineAndEndWithCodeZero) {
  struct Case {
    int failing;
    uint16_t code;
    std::vector<std::string> log;
  };
  // A failing first opening ends everything at once. When the second fails, the lines have already
  // been raised and the port closed, and no line parameters are set afterwards.
  std::vector<Case> cases{
      {1, 2900, {"resources 1 760 3 11", "open 1 2148 4096"}},
      {2,
       8,
       {"resources 1 760 3 11", "open 1 2148 4096", "modem 1 options 71", "modem 3 options 71", "close",
        "open 1 1000 1000"}},
  };
  for (const Case& c : cases) {
    ResetSessionValues();
    // Each round needs an empty screen, since the message of the round before would still be on
    // row 5.
    pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
    pc::console::Init();
    InstallLoggingTable();
    gFailOpenNumber = static_cast<uint16_t>(c.failing);
    gFailCode = c.code;
    WriteNodeFiles();
    pc::console::GotoXY(1, 5);
    pc::console::Write("kept");

    EXPECT_EQ(Start(), 0) << c.failing;

    EXPECT_EQ(gLog, c.log);
    EXPECT_EQ(DoorSession.DoorPort, nullptr);
    EXPECT_EQ(DoorSession.LastPortError, c.code);
    // No banner, no clearing: the line follows what was on the screen.
    EXPECT_EQ(ScreenRow(1), "");
    // The message starts right after "kept" on the same row, without a line break before it.
    EXPECT_EQ(ScreenRow(5), "kept" + kMark + " Failed to open port: " + std::to_string(c.code));
  }
}

// With the default table the opening itself fails, and its code 8905 is shown like any other. The
// door asks for a port at all only because the local flag is 0.
TEST_F(SessionTest, WithoutADeviceLayerThePortIsNotInstalled) {
  InitPortLayer();  // the defaults only
  door_[kDiLocalFlag] = 0;
  WriteNodeFiles();
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(ScreenRow(1), kMark + " Failed to open port: 8905");
  EXPECT_EQ(ScreenRow(2), "");
}

}  // namespace
}  // namespace door_session_test
