// One door run as a test tells it: a node, a door program, and a caller on
// a line (remote) or nobody but the sysop (local).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"

namespace e2e {

// page.ini with the password, the seconds and the operator count given, and
// five operators "Alice", "Bob", "Carol", "Dave", "Eve".
std::vector<std::string> PageIni(const std::string& password, const std::string& seconds, const std::string& count);

struct DoorRunSetup {
  std::string program = "pager1";
  bool remote = true;
  Caller::Kind line = Caller::Kind::kTcp;
  std::vector<std::string> init;  // vireo-node init fields beyond the defaults below
  std::vector<std::string> env;   // NAME=VALUE for the door
  std::vector<std::string> unset;
  // Unset: vireo-node's sample page.ini.
  std::optional<std::vector<std::string>> pageIni = PageIni("secret", "30", "3");
  int clockRate = 1;  // VIREO_CLOCK_RATE
  std::vector<std::string> args;
  bool noArgs = false;
  std::string cwd;  // the door's current directory within the node; empty: the node
  // A local session keeps a capture file unless the test says otherwise: it
  // is what a caller would have received, and so stands in for the caller's
  // screen.
  bool localCapture = true;
};

class DoorRun {
 public:
  explicit DoorRun(const DoorRunSetup& setup);
  ~DoorRun();

  // Starts the door and, when remote, connects the caller. Fails the test
  // when the caller cannot connect.
  ::testing::AssertionResult Start();
  // The door's options as the setup gives them.
  DoorOptions Options();
  bool remote() const { return given.remote; }

  // Waits until the door's screen shows the text: the caller's screen when
  // remote, the sysop's console when local. The console is drawn a few
  // milliseconds behind the screen memory, and what the door writes just
  // before it ends may never be drawn there: a test waits for the end and
  // reads the screen dump instead.
  ::testing::AssertionResult Shows(const std::string& text, std::chrono::milliseconds limit = kPatience);
  // Waits until the menu of n operators of vireo-e2e's page.ini is drawn
  // and the door waits for the choice.
  ::testing::AssertionResult AtMenu(int n = 3);
  // Waits until the bytes sent to the caller (remote) or the sysop's console
  // (local) hold the text.
  ::testing::AssertionResult Sent(const std::string& text, std::chrono::milliseconds limit = kPatience);
  // Keys typed by the person on the other side of the door: the caller when
  // remote, the sysop at the local keyboard when local.
  void Type(const std::string& keys);
  void Sysop(const std::string& keys) { door->SysopKeys(keys); }

  // Waits for the door to end, and for the caller to have read all it was
  // sent; the door's exit code, -1 when it did not end.
  int End(std::chrono::milliseconds limit = kPatience);

  // After the end: what the caller received (the capture file of a local
  // session), the caller's screen, the local screen.
  std::string Received();
  // What a line carried, or would have carried in a local session (the
  // capture with each BS written out as the line sends it).
  std::string Wire() { return caller ? Received() : ExpandBackspaces(Received()); }
  std::vector<std::string> CallerScreen();
  // How much of what the door sent this session's caller is sure to get.
  LineEnd CallerGets() const;
  ScreenDump Dump() { return door->Dump(); }
  ::testing::AssertionResult ScreensAgree(const ScreenMap& map = ScreenMap::Bar());

  DoorRunSetup given;  // what the test asked for; a test may change it before Start()
  Node node;
  std::unique_ptr<Caller> caller;
  std::unique_ptr<Door> door;

 private:
  static std::vector<std::string> InitArgs(const DoorRunSetup& setup);
};

}  // namespace e2e
