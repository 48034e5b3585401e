#include "platform/uart/terminal_probe.h"

namespace pc::uart {
namespace {

constexpr uint8_t kEsc = 0x1B;
// Rows and columns beyond this are no terminal's; the bytes are something else.
constexpr int kMaxCoordinate = 9999;

enum ByteClass : uint8_t { kEscByte, kBracket, kDigit, kSemicolon, kFinalR, kOther, kClasses };

ByteClass ClassOf(RxByte b) {
  if (b.errors) return kOther;
  if (b.ch == kEsc) return kEscByte;
  if (b.ch == '[') return kBracket;
  if (b.ch >= '0' && b.ch <= '9') return kDigit;
  if (b.ch == ';') return kSemicolon;
  if (b.ch == 'R') return kFinalR;
  return kOther;
}

// How far into ESC [ row ; column R the bytes held so far are.
enum State : uint8_t { kData, kAfterEsc, kAfterBracket, kInRow, kAfterSemicolon, kInCol, kStates };

enum class Act : uint8_t {
  kPass,      // not a report: the byte is kept
  kHold,      // may be a report: held
  kRowDigit,  // held, and a digit of the row
  kColDigit,  // held, and a digit of the column
  kReport,    // the report is complete
  kMismatch,  // what was held is not a report: kept, and the byte read again
};

struct Move {
  State next;
  Act act;
};

constexpr Move kNo = {kData, Act::kMismatch};

// [state][class]: ESC, '[', digit, ';', 'R', other.
constexpr Move kMoves[kStates][kClasses] = {
    /* data */ {{kAfterEsc, Act::kHold},
                {kData, Act::kPass},
                {kData, Act::kPass},
                {kData, Act::kPass},
                {kData, Act::kPass},
                {kData, Act::kPass}},
    /* ESC */ {kNo, {kAfterBracket, Act::kHold}, kNo, kNo, kNo, kNo},
    /* ESC [ */ {kNo, kNo, {kInRow, Act::kRowDigit}, kNo, kNo, kNo},
    /* row */ {kNo, kNo, {kInRow, Act::kRowDigit}, {kAfterSemicolon, Act::kHold}, kNo, kNo},
    /* ; */ {kNo, kNo, {kInCol, Act::kColDigit}, kNo, kNo, kNo},
    /* column */ {kNo, kNo, {kInCol, Act::kColDigit}, kNo, {kData, Act::kReport}, kNo},
};

int WithDigit(int value, uint8_t digit) { return value * 10 + (digit - '0'); }

}  // namespace

std::string_view ProbeRequest() { return "\x1b[6n\xC3\xA9\x1b[6n"; }

std::string ProbeCleanup(const std::vector<CursorReport>& reports) {
  // Where the cursor stood is known once the first report is in; without
  // one, the cursor steps back over the two columns a code page 437
  // terminal used (a backspace stops at the left edge, and the cursor of a
  // terminal started by a BBS is mostly there).
  if (reports.empty()) return "\b\b\x1b[K";
  const CursorReport& at = reports.front();
  return "\x1b[" + std::to_string(at.row < 1 ? 1 : at.row) + ";" + std::to_string(at.col < 1 ? 1 : at.col) + "H\x1b[K";
}

bool AnswersAsUtf8(const std::vector<CursorReport>& reports) {
  return reports.size() >= 2 && reports[1].row == reports[0].row && reports[1].col == reports[0].col + 1;
}

void ReportScanner::Feed(const RxByte* in, size_t n, std::vector<RxByte>& kept) {
  for (size_t i = 0; i < n; ++i) {
    if (Outstanding() <= 0) kept.push_back(in[i]);
    else Step(in[i], kept);
  }
}

void ReportScanner::Step(RxByte b, std::vector<RxByte>& kept) {
  Move s = kMoves[state_][ClassOf(b)];
  if ((s.act == Act::kRowDigit && WithDigit(row_, b.ch) > kMaxCoordinate) ||
      (s.act == Act::kColDigit && WithDigit(col_, b.ch) > kMaxCoordinate))
    s = kNo;
  if (s.act == Act::kMismatch) {
    Release(kept);
    s = kMoves[kData][ClassOf(b)];
  }
  state_ = s.next;
  switch (s.act) {
    case Act::kPass: kept.push_back(b); break;
    case Act::kHold: held_.push_back(b); break;
    case Act::kRowDigit:
      row_ = WithDigit(row_, b.ch);
      held_.push_back(b);
      break;
    case Act::kColDigit:
      col_ = WithDigit(col_, b.ch);
      held_.push_back(b);
      break;
    case Act::kReport:
      reports_.push_back({row_, col_});
      held_.clear();
      row_ = col_ = 0;
      break;
    case Act::kMismatch: break;  // replaced above
  }
}

void ReportScanner::Release(std::vector<RxByte>& kept) {
  kept.insert(kept.end(), held_.begin(), held_.end());
  held_.clear();
  state_ = kData;
  row_ = col_ = 0;
}

}  // namespace pc::uart
