// A line-at-a-time compiler: each line is classified by its first word and
// handled by the transition the table allows from the current state; the
// sections are laid out into patterns once the whole text is read.
#include "tools/hscmake/melody.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <vector>

#include "tools/hscmake/patches.h"

namespace hscmake {
namespace {

enum class State { kHeader, kSections, kDone };
enum class LineKind { kSpeed, kVoice, kSection, kRows, kSong };

// A section as written, before it is cut into patterns: for each channel one note byte per row.
// The line number is kept for errors that only Build can find.
struct Section {
  std::string name;
  int line = 0;
  std::array<std::vector<uint8_t>, hsc::kChannels> notes;
  std::array<bool, hsc::kChannels> used{};
};

// What the handlers gather while the text is read, and all that Build works from. A null voice
// means the channel was given none.
struct Compiler {
  int line = 0;
  int speed = 2;  // the player's own until a tune says otherwise
  std::array<const Patch*, hsc::kChannels> voices{};
  std::vector<Section> sections;
  std::vector<std::string> song;
  int songLine = 0;
};

using Words = std::vector<std::string_view>;
using Handler = std::string (*)(Compiler&, const Words&);

// A word of the melody in double quotes, to begin a message with.
std::string Quoted(std::string_view word) { return std::string("\"").append(word).append("\""); }

// The whole word has to be a number in range, so "3x" fails. On failure *out is left alone, which
// lets SetSpeed pass its field directly.
bool ParseInt(std::string_view s, int lo, int hi, int* out) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::string SetSpeed(Compiler& c, const Words& w) {
  if (w.size() != 2 || !ParseInt(w[1], 1, 16, &c.speed)) return "speed takes one number of ticks per row, 1 to 16";
  return "";
}

std::string SetVoice(Compiler& c, const Words& w) {
  int ch = 0;
  if (w.size() != 3 || !ParseInt(w[1], 1, hsc::kChannels, &ch)) return "voice takes a channel 1 to 9 and a patch";
  const Patch* p = FindPatch(w[2]);
  if (!p) {
    std::string names;
    for (const Patch& q : Patches()) names += std::string(names.empty() ? "" : ", ") + q.name;
    return "no patch \"" + std::string(w[2]) + "\" (there are " + names + ")";
  }
  // Channels count from 1 in the text and from 0 here; a second voice line for a channel replaces
  // the first.
  c.voices[ch - 1] = p;
  return "";
}

std::string OpenSection(Compiler& c, const Words& w) {
  if (w.size() != 2) return "section takes one name";
  // Names must be unique because the song refers to sections by name, and Build takes the first
  // match.
  for (const Section& s : c.sections)
    if (s.name == w[1]) return "section " + s.name + " is already defined on line " + std::to_string(s.line);
  Section s;
  s.name = std::string(w[1]);
  s.line = c.line;
  c.sections.push_back(std::move(s));
  return "";
}

// One row token: a note, a hold or a key-off.
std::string ParseToken(std::string_view t, uint8_t* note) {
  if (t == "---") {
    *note = hsc::kNoteNone;
    return "";
  }
  if (t == "===") {
    *note = hsc::kNoteOff;
    return "";
  }
  // Semitones above C, so C#4 becomes octave 4, semitone 0 + 1, and A-4 becomes octave 4, semitone
  // 9.
  static const std::map<char, int> kLetters = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5}, {'G', 7}, {'A', 9}, {'B', 11}};
  auto letter = t.size() == 3 ? kLetters.find(t[0]) : kLetters.end();
  bool sharp = t.size() == 3 && t[1] == '#';
  // The letter is tested first: it is found only when the token has three characters, which makes
  // reading t[1] and t[2] valid. E# and B# are refused.
  if (letter == kLetters.end() || (t[1] != '-' && !sharp) || t[2] < '0' || t[2] > '9' ||
      (sharp && (t[0] == 'E' || t[0] == 'B')))
    return Quoted(t) + " is not a note (C-4, C#4 ...), --- or ===";
  int n = hsc::NoteByte(t[2] - '0', letter->second + (sharp ? 1 : 0));
  if (n < 0) return std::string(t) + " is outside the notes HSC can play (C#0 to C-8)";
  *note = static_cast<uint8_t>(n);
  return "";
}

// Relies on two earlier steps: Classify let through only labels 1: to 9:, and the transition table
// admits rows only after OpenSection has added a section, so back() exists.
std::string AddRows(Compiler& c, const Words& w) {
  int ch = w[0][0] - '1';
  Section& s = c.sections.back();
  s.used[ch] = true;
  for (size_t i = 1; i < w.size(); ++i) {
    std::string_view t = w[i];
    int times = 1;
    // For C-3*4 the count is read from what follows the star, t is cut to C-3, and four equal rows
    // are appended.
    if (auto star = t.find('*'); star != std::string_view::npos) {
      if (!ParseInt(t.substr(star + 1), 1, hsc::kRows * hsc::kMaxPatterns, &times))
        return Quoted(t) + ": a repeat count is a number after *";
      t = t.substr(0, star);
    }
    uint8_t note = 0;
    if (std::string e = ParseToken(t, &note); !e.empty()) return e;
    s.notes[ch].insert(s.notes[ch].end(), static_cast<size_t>(times), note);
  }
  return "";
}

// The names are not looked up here; Build does that, and songLine lets it point back to this line.
std::string SetSong(Compiler& c, const Words& w) {
  if (w.size() < 2) return "song names the sections to play";
  c.song.assign(w.begin() + 1, w.end());
  c.songLine = c.line;
  return "";
}

struct Transition {
  State from;
  LineKind kind;
  Handler handle;
  State to;
};

// Each pair of state and kind appears at most once. No row starts from kDone, so any further line
// that is not blank or a comment is an error.
constexpr Transition kTransitions[] = {
    {State::kHeader, LineKind::kSpeed, SetSpeed, State::kHeader},
    {State::kHeader, LineKind::kVoice, SetVoice, State::kHeader},
    {State::kHeader, LineKind::kSection, OpenSection, State::kSections},
    {State::kSections, LineKind::kSection, OpenSection, State::kSections},
    {State::kSections, LineKind::kRows, AddRows, State::kSections},
    {State::kSections, LineKind::kSong, SetSong, State::kDone},
};

// Why a line is out of place where no transition takes it.
std::string Misplaced(State s, LineKind k) {
  // The order matters: after the song line every kind gets this answer, and only speed and voice
  // lines met among the sections reach the last one.
  if (s == State::kDone) return "nothing may follow the song line";
  if (k == LineKind::kRows) return "rows belong to a section (start one with: section NAME)";
  if (k == LineKind::kSong) return "the song line comes after the sections";
  return "speed and voices come before the first section";
}

bool Classify(std::string_view first, LineKind* kind) {
  static const std::map<std::string_view, LineKind> kWords = {{"speed", LineKind::kSpeed},
                                                              {"voice", LineKind::kVoice},
                                                              {"section", LineKind::kSection},
                                                              {"song", LineKind::kSong}};
  if (auto it = kWords.find(first); it != kWords.end()) {
    *kind = it->second;
    return true;
  }
  // The label must stand alone as a word: "1: C-4" is a row line, while "1:C-4" and "10:" are not.
  if (first.size() == 2 && first[0] >= '1' && first[0] <= '9' && first[1] == ':') {
    *kind = LineKind::kRows;
    return true;
  }
  return false;
}

// The words are views into the caller's text, so whatever must outlast the line is copied by the
// handlers. Counting \r as a blank lets text with CRLF line ends read the same.
Words Split(std::string_view line) {
  Words w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    // A comment starts a word of its own: the # of a sharp is inside one.
    if (i < line.size() && line[i] == '#') break;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) w.push_back(line.substr(start, i - start));
  }
  return w;
}

std::string At(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

// Lays the played sections out into patterns and the order list.
std::string Build(const Compiler& c, hsc::Module* m) {
  *m = hsc::Module{};
  for (int ch = 0; ch < hsc::kChannels; ++ch)
    if (c.voices[ch]) m->instruments[ch] = c.voices[ch]->instrument;

  // A section is laid out the first time the song names it; later mentions only repeat its pattern
  // numbers in the order list. Sections the song leaves out are not checked for rows or voices.
  std::map<std::string, std::vector<uint8_t>> laidOut;  // section -> its patterns
  for (const std::string& name : c.song) {
    auto s = std::find_if(c.sections.begin(), c.sections.end(), [&](const Section& x) { return x.name == name; });
    if (s == c.sections.end()) return At(c.songLine, "no section named " + name);
    if (!laidOut.count(name)) {
      size_t rows = 0;
      for (int ch = 0; ch < hsc::kChannels; ++ch) {
        if (!s->used[ch]) continue;
        // A channel of nothing but holds needs no voice; a key-off counts as a note here.
        if (!c.voices[ch] &&
            std::any_of(s->notes[ch].begin(), s->notes[ch].end(), [](uint8_t n) { return n != hsc::kNoteNone; }))
          return At(s->line,
                    "section " + name + ": channel " + std::to_string(ch + 1) + " plays notes but has no voice");
        if (rows == 0) rows = s->notes[ch].size();
        if (s->notes[ch].size() != rows)
          return At(s->line, "section " + name + ": channel " + std::to_string(ch + 1) + " has " +
                                 std::to_string(s->notes[ch].size()) + " rows, the channels before it " +
                                 std::to_string(rows));
      }
      if (rows == 0) return At(s->line, "section " + name + " has no rows");
      // Rounds up: with 64 rows to a pattern, 100 rows take (100 + 63) / 64 = 2 patterns, and 64
      // rows take 1.
      size_t count = (rows + hsc::kRows - 1) / hsc::kRows;
      if (m->patterns.size() + count > hsc::kMaxPatterns)
        return At(s->line, "the song needs more than the 50 patterns HSC holds");
      std::vector<uint8_t>& numbers = laidOut[name];
      for (size_t p = 0; p < count; ++p) {
        numbers.push_back(static_cast<uint8_t>(m->patterns.size()));
        // The reference is good only until the next emplace_back may move the patterns, so it is
        // fetched anew for each one.
        hsc::Pattern& pat = m->patterns.emplace_back();
        // Copies this pattern's slice of each channel. Rows past the section's end and channels it
        // does not use keep the cell's initial value.
        for (int ch = 0; ch < hsc::kChannels; ++ch)
          for (size_t r = 0; r < hsc::kRows && p * hsc::kRows + r < s->notes[ch].size(); ++r)
            pat.cells[r][ch].note = s->notes[ch][p * hsc::kRows + r];
      }
      // The tempo is set again at every section, so it holds however the
      // song is entered; a short last pattern ends where the section does.
      m->patterns[numbers.front()].cells[0][0].effect = static_cast<uint8_t>(hsc::kEffectSpeed | (c.speed - 1));
      // With 100 rows, last is 36 and the break goes on row index 35 of the second pattern. It
      // sits in the second channel because a one-row section already has its speed effect in the
      // first channel of that row. A full last pattern needs no break.
      if (size_t last = rows % hsc::kRows; last != 0)
        m->patterns[numbers.back()].cells[last - 1][1].effect = hsc::kEffectPatternBreak;
    }
    const std::vector<uint8_t>& numbers = laidOut[name];
    // A section of patterns 0 and 1 sung twice gives the orders 0 1 0 1, so repeats use up orders
    // but no patterns.
    m->orders.insert(m->orders.end(), numbers.begin(), numbers.end());
    if (m->orders.size() > hsc::kReachableOrders)
      return At(c.songLine, "the song is longer than the 50 orders HSC holds");
  }
  return "";
}

}  // namespace

// Stops at the first error. *out is untouched until the whole text has been read; Build then
// clears it and fills it, so after an error from Build it may hold part of a module.
std::string CompileMelody(std::string_view text, hsc::Module* out) {
  Compiler c;
  State state = State::kHeader;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then lands past it and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Counted before blank and comment lines are skipped, so messages give the line number an
    // editor shows.
    ++c.line;
    Words words = Split(line);
    if (words.empty()) continue;
    LineKind kind;
    if (!Classify(words[0], &kind)) return At(c.line, Quoted(words[0]) + " starts no known line");
    const Transition* t = nullptr;
    for (const Transition& x : kTransitions)
      if (x.from == state && x.kind == kind) t = &x;
    if (!t) return At(c.line, Misplaced(state, kind));
    if (std::string e = t->handle(c, words); !e.empty()) return At(c.line, e);
    state = t->to;
  }
  if (state != State::kDone) return At(std::max(c.line, 1), "the text ends without a song line");
  return Build(c, out);
}

}  // namespace hscmake
