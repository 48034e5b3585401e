/*
 * Keeps a libvterm screen, feeds it the bytes a test hands over and reads back rows, colours,
 * cursor and answers. Receive converts line bytes to UTF-8, rewrites a few control sequences and
 * hands the result to ReceiveUtf8, where all input enters libvterm. A sequence cut off at the end
 * of one call waits in pending_ and goes in front of the next call's bytes. Callers count rows and
 * columns from 1 and libvterm from 0, so the cell and cursor methods shift by one.
 */
#include "tests/e2e/terminal.h"

#include <vterm.h>

#include <sstream>

#include "platform/screen/screen.h"
#include "tests/support/screen_rows_vterm.h"

namespace e2e {

std::string Utf8Of(char32_t c) {
  std::string s;
  pc::screen::AppendUtf8(s, c);
  return s;
}

std::string Cp437ToUtf8(const std::string& cp437) {
  std::string out;
  for (unsigned char b : cp437)
    out += b < 0x80 ? std::string(1, static_cast<char>(b)) : Utf8Of(pc::screen::Cp437ToUnicode(b));
  return out;
}

// Each UTF-8 character counts as one column, its length read from the lead byte. In "a─b" with col
// 2 and len 1, the a is column 1, the next lead byte 0xE2 gives n = 3, and those three bytes are
// returned. A row that ends before col gives an empty string.
std::string Columns(const std::string& row, int col, int len) {
  std::string out;
  int c = 1;
  for (size_t i = 0; i < row.size();) {
    size_t n = 1;
    unsigned char b = static_cast<unsigned char>(row[i]);
    if (b >= 0xF0) n = 4;
    else if (b >= 0xE0) n = 3;
    else if (b >= 0xC0) n = 2;
    if (c >= col && c < col + len) out += row.substr(i, n);
    i += n;
    ++c;
  }
  return out;
}

struct AnsiTerminal::Vt {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
};

AnsiTerminal::AnsiTerminal(int rows, LineCharset charset, Family family)
    : rows_(rows), charset_(charset), family_(family), vt_(new Vt) {
  vt_->vt = vterm_new(rows, 80);
  vterm_set_utf8(vt_->vt, 1);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  vt_->state = vterm_obtain_state(vt_->vt);
  vterm_screen_reset(vt_->screen, 1);
}

// The screen and the state belong to the VTerm, so vterm_free releases them too.
AnsiTerminal::~AnsiTerminal() { vterm_free(vt_->vt); }

void AnsiTerminal::UseAlternateScreen() { vterm_screen_enable_altscreen(vt_->screen, 1); }

void AnsiTerminal::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_->vt, rows, cols);
}

// Goes straight to ReceiveUtf8, so a half-received sequence in pending_ is neither completed nor
// disturbed. The pen is reset before the erase because erased cells take the pen's background
// colour.
void AnsiTerminal::Forget() {
  // Saved and restored around the erase: the cursor and the pen (DECSC,
  // DECRC).
  ReceiveUtf8(
      "\x1b"
      "7\x1b[0m\x1b[2J\x1b"
      "8");
}

namespace {

// Gives -1 for the default colour and -2 for an RGB one. The default is tested first because a
// default colour also holds a concrete value.
int IndexOf(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -2;
}

}  // namespace

void AnsiTerminal::CellColours(int row, int col, int& fg, int& bg) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(vt_->screen, VTermPos{row - 1, col - 1}, &cell);
  fg = IndexOf(cell.fg, true);
  bg = IndexOf(cell.bg, false);
  if (cell.attrs.bold && fg >= 0 && fg < 8) fg += 8;  // bold as the bright colour, as 8-colour terminals draw it
}

bool AnsiTerminal::PenIsDefault() const {
  VTermValue v;
  for (VTermAttr a : {VTERM_ATTR_BOLD, VTERM_ATTR_UNDERLINE, VTERM_ATTR_ITALIC, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE}) {
    vterm_state_get_penattr(vt_->state, a, &v);
    if (v.number != 0) return false;
  }
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_FOREGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return false;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_BACKGROUND, &v);
  return VTERM_COLOR_IS_DEFAULT_BG(&v.color);
}

void AnsiTerminal::ReceiveUtf8(const std::string& utf8) { vterm_input_write(vt_->vt, utf8.data(), utf8.size()); }

void AnsiTerminal::Receive(const std::string& bytes) {
  // Control sequences are rewritten where the DOS ANSI driver and a VT100
  // part ways; everything else goes through as it came.
  std::string in = pending_ + bytes;
  pending_.clear();
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '\x1b') {
      size_t j = in.find('\x1b', i);
      if (j == std::string::npos) j = in.size();
      out += charset_ == LineCharset::kCp437 ? Cp437ToUtf8(in.substr(i, j - i)) : in.substr(i, j - i);
      i = j;
      continue;
    }
    if (i + 1 >= in.size()) {
      pending_ = in.substr(i);
      break;
    }
    if (in[i + 1] != '[') {
      out += in.substr(i, 2);
      i += 2;
      continue;
    }
    size_t j = i + 2;
    while (j < in.size() && ((in[j] >= '0' && in[j] <= '9') || in[j] == ';' || in[j] == '?')) ++j;
    // If ESC [2 ends one call and J starts the next, the first call keeps all three bytes in
    // pending_, and the second finds params "2" and final 'J'.
    if (j >= in.size()) {
      pending_ = in.substr(i);
      break;
    }
    std::string params = in.substr(i + 2, j - i - 2);
    char final = in[j];
    // Only this rewrite depends on family_. The literals below are split because "\x1b7" would be
    // read as one longer hex escape.
    if (final == 'J' && params == "2" && family_ == Family::kBbs) out += "\x1b[2J\x1b[H";
    else if (final == 's' && params.empty())
      out +=
          "\x1b"
          "7";
    else if (final == 'u' && params.empty())
      out +=
          "\x1b"
          "8";
    else out += in.substr(i, j + 1 - i);
    i = j + 1;
  }
  ReceiveUtf8(out);
}

std::string AnsiTerminal::Row(int row) const { return test_support::VTermRow(vt_->screen, row, cols_); }

std::vector<std::string> AnsiTerminal::Rows() const {
  std::vector<std::string> r;
  for (int row = 1; row <= rows_; ++row) r.push_back(Row(row));
  return r;
}

std::string AnsiTerminal::Text() const {
  std::string s;
  for (int row = 1; row <= rows_; ++row) s += Row(row) + "\n";
  return s;
}

void AnsiTerminal::Cursor(int& row, int& col) const {
  VTermPos pos;
  vterm_state_get_cursorpos(vt_->state, &pos);
  row = pos.row + 1;
  col = pos.col + 1;
}

std::string AnsiTerminal::TakeAnswers() {
  std::string answers;
  char buf[256];
  // Reading empties libvterm's output buffer, so each answer is returned once; the loop gathers
  // answers longer than buf.
  for (size_t n; (n = vterm_output_read(vt_->vt, buf, sizeof buf)) > 0;) answers.append(buf, n);
  return answers;
}

std::vector<std::string> RenderCallerScreen(const std::string& bytes, int rows, LineCharset charset) {
  AnsiTerminal t(rows, charset);
  t.Receive(bytes);
  return t.Rows();
}

}  // namespace e2e
