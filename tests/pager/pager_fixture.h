// A pager run in a temporary BBS: drive C: is a fresh host directory
// holding BBS\CONFIG.<node>, BBS\DOORS\VRDOOR.<node> and the capture
// directory, page.ini lies in the current directory, the screen is a
// headless VGA and the clock is the manual one unless a test says otherwise.
// The door runs locally with capture on, so the capture file holds exactly
// what a caller would receive.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "doorkit/ansi.h"
#include "doorkit/door_session.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "pager/config.h"
#include "pager/paging_session.h"
#include "pager/theme.h"
#include "platform/bios/bios.h"
#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/screen/screen.h"
#include "tests/support/door_test_support.h"
#include "tests/support/temp_dir.h"
#include "video/video.h"

namespace pager_test {

namespace fs = std::filesystem;

using test_support::ReadFile;
using test_support::ScreenRow;
using test_support::WriteFile;

// The BBS's two records, built field by field.
struct RecordBuilder {
  std::string bytes;
  explicit RecordBuilder(size_t size) : bytes(size, '\0') {}
  RecordBuilder& Text(int offset, const std::string& text) {
    test_support::PutText(bytes, offset, text);
    return *this;
  }
  RecordBuilder& Byte(int offset, uint8_t v) {
    bytes[static_cast<size_t>(offset)] = static_cast<char>(v);
    return *this;
  }
  RecordBuilder& Int32(int offset, int32_t v) {
    test_support::PutInt32(bytes, offset, v);
    return *this;
  }
};

// ESC "[" row ";" column "H", as the caller receives it.
inline std::string Pos(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

using test_support::ScreenText;

inline uint8_t ScreenAttr(int row, int col) { return static_cast<uint8_t>(pc::screen::Cell(row, col) >> 8); }

// A page.ini of count operators "Op<i>" described as "Desc <i>".
inline std::vector<std::string> PageIni(const std::string& count, const std::string& password = "sesame",
                                        const std::string& seconds = "30") {
  std::vector<std::string> lines = {password, seconds, count};
  for (int i = 1; i <= 5; ++i) {
    lines.push_back("Op" + std::to_string(i));
    lines.push_back("Desc " + std::to_string(i));
    lines.push_back("C:\\TUNES\\OP" + std::to_string(i) + ".HSC");
  }
  return lines;
}

inline uint64_t Inode(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

class PagerTest : public ::testing::Test {
 protected:
  static constexpr int kNode = 3;
  static constexpr uint32_t kNoon = static_cast<uint32_t>(12 * 3600 * 1193180.0 / 65536);

  void SetUp() override {
    root_ = test_support::MakeTempDir("vireo-pager");
    fs::create_directories(root_ / "BBS" / "DOORS");
    fs::create_directories(root_ / "BBS" / "CAP");
    setenv("VIREO_DRIVE_C", root_.c_str(), 1);
    setenv("SYSTEM", "C:\\BBS", 1);
    savedCwd_ = fs::current_path();
    fs::current_path(root_);

    test_support::PowerOnTestMachine(kNoon);
    pc::dos::ResetExitChain();
    pc::dos::ResetHeap(600000);
    SetArgs({"pager", std::to_string(kNode)});
    ResetSessionValues();

    config_.Text(kCfgDoorDirectory, "C:\\BBS\\DOORS").Text(kCfgCaptureDirectory, "C:\\BBS\\CAP");
    config_.Byte(kCfgPortNumber, 1).Byte(kCfgBarForeground, 15).Byte(kCfgBarBackground, 1);
    config_.Byte(kCfgBarPagedForeground, 14);
    door_.Text(kDiCallerName, "Ann Caller").Text(kDiGraphics, "ANS").Int32(kDiTimeAllowance, 3600);
    door_.Byte(kDiLocalFlag, 1).Byte(kDiCaptureFlag, 1);
    pageIni_ = PageIni("3");
  }

  void TearDown() override {
    pc::clock::UseRealClock();
    pc::console::ClearKeys();
    pc::dos::ResetExitChain();
    fs::current_path(savedCwd_);
    unsetenv("VIREO_DRIVE_C");
    unsetenv("SYSTEM");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The door kit and the pager as the program starts.
  static void ResetSessionValues() {
    ResetDoorKit();
    resetPagerConfig();
    resetPagingSession();
  }

  void SetArgs(const std::vector<std::string>& args) {
    args_ = args;
    argv_.clear();
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    pc::dos::SetCommandLine(static_cast<int>(args_.size()), argv_.data());
  }

  fs::path DoorPath() const { return root_ / "BBS" / "DOORS" / ("VRDOOR." + std::to_string(kNode)); }
  fs::path CapturePath() const { return root_ / "BBS" / "CAP" / ("VRCAP" + std::to_string(kNode) + ".CAP"); }

  void WriteFiles() {
    WriteFile(root_ / "BBS" / ("CONFIG." + std::to_string(kNode)), config_.bytes);
    WriteFile(DoorPath(), door_.bytes);
    std::string ini;
    for (const auto& l : pageIni_) ini += l + "\r\n";
    WriteFile(root_ / "page.ini", ini);
  }

  // Types keys at the local keyboard, one character each.
  static void Type(const std::string& keys) {
    for (unsigned char c : keys) pc::console::PushKey(c, 0);
  }

  // The program's work after the platform's start-up: door start-up,
  // page.ini, the session. Gives the exit code of a stop, or nothing when
  // the session returned (the program then ends with 0).
  std::optional<int> RunPager(const ScreenTheme& theme) {
    WriteFiles();
    // A session that waits for a key the test never types would spin for
    // ever; the door's own inactivity limit ends it instead, and the test
    // fails on the stop it did not expect.
    std::atomic<bool> done{false};
    std::thread watchdog([&done] {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (std::chrono::steady_clock::now() > deadline && pc::clock::IsManual()) pc::clock::AdvanceTicks(18 * 400);
      }
    });
    std::optional<int> code;
    try {
      DoorStart();
      readPagerConfig();
      sessionEntry(theme);
    } catch (const pc::dos::HaltRequest& h) {
      code = h.code;
    }
    done.store(true);
    watchdog.join();
    return code;
  }

  std::string Capture() const { return ReadFile(CapturePath()); }
  std::string DoorFile() const { return ReadFile(DoorPath()); }

  fs::path root_;
  RecordBuilder config_{kBbsConfigSize};
  RecordBuilder door_{kDoorInfoSize};
  std::vector<std::string> pageIni_;

 private:
  fs::path savedCwd_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

}  // namespace pager_test
