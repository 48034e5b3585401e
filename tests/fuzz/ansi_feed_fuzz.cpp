// The local ANSI renderer fed any byte stream through raw output, in
// pieces, on 25, 43 and 50 rows, below the status bar or not, with the
// local colour lock or not.
//
// Input: session flags (see SetupFrom), a layout byte (bits 0-1 the rows,
// the rest the size of the pieces), then the bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "doorkit/ansi.h"
#include "doorkit/door_session.h"
#include "doorkit/output.h"
#include "platform/console/console.h"
#include "platform/screen/screen.h"
#include "tests/fuzz/fuzz_door.h"

namespace {

std::vector<uint16_t> Rows(int first, int last) {
  std::vector<uint16_t> cells;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= pc::screen::kColumns; ++c) cells.push_back(pc::screen::Cell(r, c));
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PowerOnOnce();
  fuzz::Input in{data, size};
  fuzz::SessionSetup setup = fuzz::SetupFrom(in);
  setup.capture = false;  // a file per input would only slow the search
  const uint8_t layout = in.Byte();
  static constexpr int kRowChoices[4] = {25, 43, 50, 25};
  const int rows = kRowChoices[layout & 3];
  const size_t piece = 1 + (layout >> 2) * 4;

  fuzz::StartSession(setup);
  if (rows != 25) {
    pc::screen::ResetForTest(pc::screen::Adapter::kVga, rows);
    pc::console::Init();
    DoorSession.ConsoleRows = static_cast<uint8_t>(rows);
    pc::console::Window(1, setup.statusBar ? 3 : 1, 80, DoorSession.ConsoleRows);
  }
  const int top = pc::console::WindowTop();
  const int height = pc::console::WindowBottom() - top + 1;
  const std::vector<uint16_t> above = Rows(1, top - 1);
  const uint8_t attr = pc::console::TextAttr();

  while (in.n > 0) {
    const std::string bytes = in.Bytes(piece);
    WriteRaw(bytes);
    FUZZ_CHECK(AnsiRenderer.AnsiState <= 2);
    FUZZ_CHECK(AnsiRenderer.AnsiParams.size() <= 10);
    FUZZ_CHECK(pc::console::WhereX() >= 1 && pc::console::WhereX() <= 80);
    FUZZ_CHECK(pc::console::WhereY() >= 1 && pc::console::WhereY() <= height);
    FUZZ_CHECK(DoorSession.OutRow >= 1 && DoorSession.OutRow <= DoorSession.ConsoleRows);
    // The renderer draws in the window only: the status bar above it stays.
    FUZZ_CHECK(Rows(1, top - 1) == above);
    if (setup.colourLock) FUZZ_CHECK(pc::console::TextAttr() == attr);
  }
  fuzz::EndSession(false);
  return 0;
}
