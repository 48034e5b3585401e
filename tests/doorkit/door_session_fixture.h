// A door session in a temporary BBS: drive C: is a fresh host directory
// holding BBS\CONFIG.<node> and BBS\DOORS\VRDOOR.<node>, the screen is a
// headless VGA, the clock is the manual one, and the serial operation table
// is saved and put back around each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doorkit/door_session.h"
#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/screen/screen.h"
#include "serial/port.h"
#include "tests/support/door_test_support.h"
#include "tests/support/fake_port.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace door_session_test {

namespace fs = std::filesystem;

using test_support::PutDouble;
using test_support::PutInt32;
using test_support::PutText;
using test_support::ReadFile;
using test_support::ScreenRow;
using test_support::WriteFile;

// The exit code of a stop, or nothing when body returned.
inline std::optional<int> HaltCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const pc::dos::HaltRequest& h) {
    return h.code;
  }
  return std::nullopt;
}

// Runs body in a child process without root's right to ignore permissions
// and gives back its exit code (the code of the stop it ended with, 200
// when it returned). File permissions are what such a test is about, and
// root would pass every one of them.
inline int CodeInUnprivilegedChild(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(201);
    std::optional<int> code = HaltCode(body);
    _exit(code ? *code : 200);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using test_support::LineStartingWith;

// Characters and attribute of colour-memory cells, for the status bar.
inline std::string ColourText(int row, int col, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    uint32_t off = static_cast<uint32_t>((row - 1) * 160 + (col - 1 + i) * 2);
    s += static_cast<char>(pc::screen::ReadWord(pc::screen::kColourSegment, off) & 0xFF);
  }
  return s;
}

inline uint8_t ColourAttr(int row, int col) {
  uint32_t off = static_cast<uint32_t>((row - 1) * 160 + (col - 1) * 2);
  return static_cast<uint8_t>(pc::screen::ReadWord(pc::screen::kColourSegment, off) >> 8);
}

// Ticks since midnight at a time of day.
inline uint32_t TicksAt(int hour, int minute, int second) {
  int64_t s = hour * 3600 + minute * 60 + second;
  return static_cast<uint32_t>(s * 1193180 / 65536);
}

class SessionTest : public ::testing::Test {
 protected:
  static constexpr int kNode = 7;

  void SetUp() override {
    root_ = test_support::MakeTempDir("vireo-session");
    chmod(root_.c_str(), 0755);
    fs::create_directories(root_ / "BBS" / "DOORS");
    fs::create_directories(root_ / "BBS" / "CAP");
    setenv("VIREO_DRIVE_C", root_.c_str(), 1);
    setenv("SYSTEM", "C:\\BBS", 1);

    port_.Keep();
    pc::clock::UseManualClock(TicksAt(12, 0, 0));
    pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
    pc::console::Init();
    pc::dos::ResetExitChain();
    pc::dos::ResetHeap(600000);
    SetArgs({"pager1", std::to_string(kNode)});
    ResetSessionValues();

    config_.assign(kBbsConfigSize, '\0');
    PutText(config_, kCfgDoorDirectory, "C:\\BBS\\DOORS");
    PutText(config_, kCfgCaptureDirectory, "C:\\BBS\\CAP");
    config_[kCfgPortNumber] = 2;
    config_[kCfgBarForeground] = 14;
    config_[kCfgBarBackground] = 1;
    config_[kCfgBarPagedForeground] = 12;
    door_.assign(kDoorInfoSize, '\0');
    PutText(door_, kDiCallerName, "Ann Caller");
    PutText(door_, kDiGraphics, "ANS");
    PutInt32(door_, kDiTimeAllowance, 3600);
    door_[kDiLocalFlag] = 1;
  }

  void TearDown() override {
    port_.Restore();
    ResetDoorKit();
    pc::dos::ResetExitChain();
    pc::clock::UseRealClock();
    unsetenv("VIREO_DRIVE_C");
    unsetenv("SYSTEM");
    std::error_code ec;
    fs::permissions(root_ / "BBS" / "DOORS", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(root_ / "BBS" / "CAP", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  // The door kit as the program starts.
  static void ResetSessionValues() { ResetDoorKit(); }

  void SetArgs(const std::vector<std::string>& args) {
    args_ = args;
    argv_.clear();
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    pc::dos::SetCommandLine(static_cast<int>(args_.size()), argv_.data());
  }

  fs::path ConfigPath() const { return root_ / "BBS" / ("CONFIG." + std::to_string(kNode)); }
  fs::path DoorPath() const { return root_ / "BBS" / "DOORS" / ("VRDOOR." + std::to_string(kNode)); }
  fs::path CapturePath() const { return root_ / "BBS" / "CAP" / ("VRCAP" + std::to_string(kNode) + ".CAP"); }

  void WriteNodeFiles() {
    WriteFile(ConfigPath(), config_);
    WriteFile(DoorPath(), door_);
  }

  // The records in memory as DoorStart would leave them, without the files.
  void LoadRecords() {
    std::memcpy(DoorSession.BbsConfig.Bytes, config_.data(), kBbsConfigSize);
    std::memcpy(DoorSession.DoorInfo.Bytes, door_.data(), kDoorInfoSize);
    DoorSession.NodeNumber = kNode;
    DoorSession.BbsDir = "C:\\BBS\\";
    DoorSession.GraphicsMode = DoorText(kDiGraphics, kDiGraphicsRoom) == "ANS" ? "ANS" : "ASC";
  }

  std::optional<int> Start() {
    return HaltCode([] { DoorStart(); });
  }

  fs::path root_;
  std::string config_;
  std::string door_;

 private:
  test_support::FakePortInstaller port_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

}  // namespace door_session_test
