// Asking a caller's terminal whether it shows UTF-8, without leaving a mark
// on its screen. The terminal is asked where its cursor is, is given "é" as
// UTF-8 (two bytes), and is asked again: a UTF-8 terminal draws one
// character and its cursor moves one column; a code page 437 terminal draws
// two ("├⌐") and moves two. Once it has answered, what the character drew is
// erased and the cursor put back. Pure: the bytes to send, and a scanner
// that takes the answers out of whatever else the caller sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uart/chip.h"

namespace pc::uart {

// A cursor-position report, ESC [ row ; column R (1-based).
struct CursorReport {
  int row = 0;
  int col = 0;
  bool operator==(const CursorReport&) const = default;
};

constexpr int kProbeReports = 2;

// What the probe sends first.
std::string_view ProbeRequest();
// What then restores the screen, given the reports that came (all, some or
// none of them).
std::string ProbeCleanup(const std::vector<CursorReport>& reports);
// True when the reports are those of a terminal that drew the two bytes as
// one character.
bool AnswersAsUtf8(const std::vector<CursorReport>& reports);

// Takes cursor-position reports out of the caller's bytes, at most the
// number wanted; every other byte is kept, in order. A report may be split
// over several blocks: its start is held until the rest shows whether it is
// one (Release gives back what is held). Once all the reports wanted have
// come, bytes pass straight through. A byte that arrived with a line error
// is never part of a report.
class ReportScanner {
 public:
  explicit ReportScanner(int wanted = kProbeReports) : wanted_(wanted) {}

  void Feed(const RxByte* in, size_t n, std::vector<RxByte>& kept);
  // Gives up on a report begun: what it held joins kept.
  void Release(std::vector<RxByte>& kept);

  const std::vector<CursorReport>& Reports() const { return reports_; }
  int Outstanding() const { return wanted_ - static_cast<int>(reports_.size()); }
  // True while the start of a report is held for its rest.
  bool Holding() const { return !held_.empty(); }

 private:
  void Step(RxByte b, std::vector<RxByte>& kept);

  int wanted_;
  uint8_t state_ = 0;
  int row_ = 0;
  int col_ = 0;
  std::vector<RxByte> held_;
  std::vector<CursorReport> reports_;
};

}  // namespace pc::uart
