/*
 * Compares two states of a door's screen and writes the difference as a JSON message for the
 * browser. ScreenUpdate finds the stretches of changed cells, and Run encodes each as its first
 * cell, its text and its attributes. No earlier screen is kept here; the caller passes the one to
 * compare with.
 */
#include "tools/vireo-node/hub/web/screen_updates.h"

#include <cstdint>

#include "platform/screen/screen.h"

namespace vnode::hub::web {
namespace {

// Unchanged cells a run may carry rather than start a new one: a run costs
// about as much as three cells.
constexpr size_t kJoinGap = 3;

nlohmann::json Run(const Screen& s, size_t first, size_t end) {
  std::string glyphs;
  nlohmann::json attributes = nlohmann::json::array();
  for (size_t i = first; i < end; ++i) {
    // The low byte of a cell is its character and the rest its attribute: 0x0741 gives A and 7.
    pc::screen::AppendUtf8(glyphs, pc::screen::Cp437ToUnicode(static_cast<uint8_t>(s.cells[i] & 0xFF)));
    attributes.push_back(s.cells[i] >> 8);
  }
  return nlohmann::json::array({first, glyphs, attributes});
}

}  // namespace

nlohmann::json ScreenUpdate(const std::string& nodeId, const Screen* before, const Screen& now) {
  // Equal sizes are also what lets the loop below index both screens with one counter.
  const bool full = before == nullptr || before->rows != now.rows || before->videoMode != now.videoMode ||
                    before->cells.size() != now.cells.size();
  nlohmann::json runs = nlohmann::json::array();
  if (full) {
    if (!now.cells.empty()) runs.push_back(Run(now, 0, now.cells.size()));
  } else {
    size_t i = 0, n = now.cells.size();
    while (i < n) {
      if (now.cells[i] == before->cells[i]) {
        ++i;
        continue;
      }
      size_t end = i + 1, lastChanged = i;
      while (end < n && end - lastChanged <= kJoinGap) {
        if (now.cells[end] != before->cells[end]) lastChanged = end;
        ++end;
      }
      // Ends at the last changed cell, so the unchanged ones after it are not sent.
      runs.push_back(Run(now, i, lastChanged + 1));
      i = lastChanged + 1;
    }
    bool cursorSame = before->cursorRow == now.cursorRow && before->cursorColumn == now.cursorColumn &&
                      before->cursorVisible == now.cursorVisible;
    // A cursor that moved alone still makes a message, with no runs.
    if (runs.empty() && cursorSame) return nullptr;
  }
  return {{"t", "screen"},    {"node", nodeId},        {"full", full},
          {"rows", now.rows}, {"mode", now.videoMode}, {"cursor", {now.cursorRow, now.cursorColumn, now.cursorVisible}},
          {"runs", runs}};
}

}  // namespace vnode::hub::web
