// A door session for output tests: a fresh headless VGA screen and console,
// zeroed BBS records, and a fake port in the operation table that records
// every byte the caller would receive.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doorkit/ansi.h"
#include "doorkit/door_session.h"
#include "doorkit/output.h"
#include "platform/bios/bios.h"
#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "platform/screen/screen.h"
#include "serial/port.h"
#include "tests/support/door_test_support.h"
#include "tests/support/fake_port.h"
#include "video/video.h"

namespace output_test {

inline std::vector<uint8_t>& SentBytes() {
  static std::vector<uint8_t> bytes;
  return bytes;
}

inline void FakePutChar(PortRecord*, uint8_t ch) { SentBytes().push_back(ch); }

inline void FakeBufferStatus(PortRecord*, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
  inFree = 1000;
  outFree = 1000;
  inUsed = 0;
  outUsed = 0;
}

// Carrier up, nothing typed: a caller who only watches.
inline uint8_t FakeModemStatus(PortRecord*) { return 0x80; }
inline bool FakeCharReady(PortRecord*) { return false; }

inline PortRecord& FakePort() {
  static PortRecord port;
  return port;
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakePort_.Keep();
    Reset();
  }

  void TearDown() override {
    fakePort_.Restore();
    ResetDoorKit();
    pc::clock::UseRealClock();
  }

  // Everything as at the start of a test (for tests that loop over cases).
  static void Reset() {
    test_support::PowerOnTestMachine(1000);

    ResetDoorKit();
    // An hour of the caller's time, in case a wait polls the door's clocks.
    const uint32_t allowance = 3600;
    std::memcpy(DoorSession.DoorInfo.Bytes + kDiTimeAllowance, &allowance, 4);
    DoorSession.SessionStartTicks = DoorSession.LastKeyTicks = DoorSession.LastStatusTicks = pc::clock::BiosTicks();
    DoorSession.GraphicsMode = "ANS";

    PortOperations.PutChar = FakePutChar;
    PortOperations.GetBufferStatus = FakeBufferStatus;
    PortOperations.GetModemStatus = FakeModemStatus;
    PortOperations.CharReady = FakeCharReady;
    DoorSession.DoorPort = &FakePort();
    SentBytes().clear();
  }

  // The window below the status bar, as start-up sets it.
  static void ShowBar() {
    SetDoorFlag(kDiStatusBarFlag, true);
    pc::console::Window(1, 3, 80, DoorSession.ConsoleRows);
  }

  // Bytes the caller received since the last call.
  static std::string Take() {
    std::string s(SentBytes().begin(), SentBytes().end());
    SentBytes().clear();
    return s;
  }

  static uint8_t AttrAt(int row, int col) { return pc::screen::Cell(row, col) >> 8; }

  // The console cursor in screen coordinates.
  static int ScreenCol() { return pc::console::WindowLeft() + pc::console::WhereX() - 1; }
  static int ScreenRow() { return pc::console::WindowTop() + pc::console::WhereY() - 1; }

  // Fills every screen row with its own letter, so moves and scrolls show.
  static void FillRows() {
    for (int row = 1; row <= pc::screen::Rows(); ++row) {
      uint16_t cell = static_cast<uint16_t>(0x07 << 8 | ('A' + (row - 1) % 26));
      for (int col = 1; col <= pc::screen::kColumns; ++col) {
        pc::screen::WriteWord(0xB800, static_cast<uint32_t>((row - 1) * 160 + (col - 1) * 2), cell);
      }
    }
  }

 private:
  test_support::FakePortInstaller fakePort_;
};

}  // namespace output_test
