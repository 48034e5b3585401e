/*
 * Builds one door session from a node on disk, an optional caller on a line and the door process,
 * and gives tests the same calls for remote and local sessions. The constructor makes the node and
 * the caller, Start launches the door and then connects, and End waits for the exit and for the
 * line to close. With a caller, typing and waiting go through the line; without one they go to the
 * sysop's terminal, and the capture file stands in for the received bytes. Calls that use the door
 * need Start first, since door is null until then.
 */
#include "tests/e2e/door_run.h"

#include "tests/e2e/themes.h"

namespace e2e {

std::vector<std::string> PageIni(const std::string& password, const std::string& seconds, const std::string& count) {
  std::vector<std::string> lines = {password, seconds, count};
  const char* handles[] = {"Alice", "Bob", "Carol", "Dave", "Eve"};
  // Three lines per operator follow the three header lines, so the result has 3 + 5 * 3 = 18 lines
  // whatever count says.
  for (int i = 0; i < 5; ++i) {
    lines.push_back(handles[i]);
    lines.push_back(std::string("Desk of ") + handles[i]);
    lines.push_back("C:\\TUNES\\OP" + std::to_string(i + 1) + ".HSC");
  }
  return lines;
}

std::vector<std::string> DoorRun::InitArgs(const DoorRunSetup& setup) {
  std::vector<std::string> a = {"--local", setup.remote ? "0" : "1"};
  bool captureGiven = false;
  // A --capture given in init wins: the default pair is then left out, so this function does not
  // give the option twice.
  for (const std::string& f : setup.init) captureGiven |= f == "--capture";
  if (!setup.remote && setup.localCapture && !captureGiven) {
    a.push_back("--capture");
    a.push_back("1");
  }
  a.insert(a.end(), setup.init.begin(), setup.init.end());
  return a;
}

// The node's files are written here but the door does not run yet, so a test may still change them
// before Start. The page.ini, the kind of line and the init fields are used up now; changing those
// in given later does not reach the node or the caller.
DoorRun::DoorRun(const DoorRunSetup& setup) : given(setup), node(InitArgs(setup)) {
  if (setup.pageIni) node.WritePageIni(*setup.pageIni);
  if (setup.remote) caller = std::make_unique<Caller>(setup.line);
}

DoorRun::~DoorRun() {
  // The caller hangs up and a door still running is killed before node is destroyed, because that
  // normally deletes the directory the door works in.
  if (caller) caller->HangUp();
  door.reset();
}

DoorOptions DoorRun::Options() {
  DoorOptions o;
  o.program = given.program;
  o.env = given.env;
  if (given.clockRate != 1) o.env.push_back("VIREO_CLOCK_RATE=" + std::to_string(given.clockRate));
  o.unset = given.unset;
  o.caller = caller.get();
  o.args = given.args;
  o.noArgs = given.noArgs;
  if (!given.cwd.empty()) o.cwd = node.Path(given.cwd);
  return o;
}

::testing::AssertionResult DoorRun::Start() {
  // The door must start before Connect: some lines are announced on its stderr, and an inherited
  // descriptor has to be passed on before Connect closes our copy.
  door = std::make_unique<Door>(node, Options());
  if (caller && !caller->Connect([this] { return door->Stderr(); }))
    return ::testing::AssertionFailure() << "the caller could not connect on " << caller->LineSetting()
                                         << "; door stderr: " << door->Stderr();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DoorRun::Shows(const std::string& text, std::chrono::milliseconds limit) {
  bool seen = false;
  if (caller) {
    seen = caller->WaitForScreen(
        [&](const std::vector<std::string>& rows) {
          // Each row is searched on its own, so a text that wraps onto the next row is not found.
          for (const std::string& r : rows)
            if (r.find(text) != std::string::npos) return true;
          return false;
        },
        limit);
  } else {
    seen = door->WaitForConsole(text, limit);
  }
  if (seen) return ::testing::AssertionSuccess();
  std::string screen;
  if (caller) screen = caller->ScreenText();
  else
    for (const std::string& r : door->Console()) screen += r + "\n";
  return ::testing::AssertionFailure() << "\"" << text << "\" never appeared; the screen:\n"
                                       << screen << "door stderr: " << door->Stderr();
}

::testing::AssertionResult DoorRun::AtMenu(int n) {
  const char* handles[] = {"Alice", "Bob", "Carol", "Dave", "Eve"};
  // n counts from 1 and may be at most 5; n = 3 waits for "Desk of Carol".
  const std::string last = std::string("Desk of ") + handles[n - 1];
  if (!caller) return Shows(last);
  // The cursor move to the choice field follows the last operator in the byte stream, so matching
  // both together proves the menu is complete, not just its last row.
  for (const ThemeGeometry& t : Themes())
    if (t.program == given.program) return Sent(last + "\r\n" + CursorTo(t.ChoiceRow(n), t.choiceCol));
  return ::testing::AssertionFailure() << "no geometry for " << given.program;
}

::testing::AssertionResult DoorRun::Sent(const std::string& text, std::chrono::milliseconds limit) {
  if (!caller) return Shows(text, limit);
  if (caller->WaitFor(text, limit)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the caller never received \"" << text << "\"";
}

void DoorRun::Type(const std::string& keys) {
  if (caller) caller->Send(keys);
  else door->SysopKeys(keys);
}

int DoorRun::End(std::chrono::milliseconds limit) {
  // A door that had to be killed gives -1, and its line is then not checked.
  int rc = door->Wait(limit);
  // The door's end closes the line; what it sent last may still be on its
  // way to the caller.
  if (rc >= 0 && caller && caller->Connected() && !caller->HungUp() && !caller->WaitClosedByDoor(limit)) {
    ADD_FAILURE() << "the line stayed open after the door ended";
  }
  return rc;
}

std::string DoorRun::Received() { return caller ? caller->Received() : node.Capture(); }

std::vector<std::string> DoorRun::CallerScreen() {
  return caller ? caller->Screen() : RenderCallerScreen(node.Capture());
}

LineEnd DoorRun::CallerGets() const {
  if (caller && caller->HungUp()) return LineEnd::kCallerHungUp;
  return LineEnd::kWhole;
}

::testing::AssertionResult DoorRun::ScreensAgree(const ScreenMap& map) {
  return e2e::ScreensAgree(CallerScreen(), Dump(), map);
}

}  // namespace e2e
