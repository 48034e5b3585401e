// Writes the parts of the manual pages that come from vireo-node's table of
// record fields, in scdoc, so that the pages name every field `init` takes,
// with its default, and every record offset, exactly as the program has them:
//
//   man_fields options            the init options, one list entry each
//   man_fields records config     CONFIG.<node>'s fields, a table
//   man_fields records doorinfo   VRDOOR.<node>'s fields, a table
//
// Numbered runs of fields (macro1 ... macro20) are written as one entry.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/vireo-node/fields.h"

namespace {

using vnode::Field;
using vnode::Kind;

// scdoc's own characters taken literally. A backslash that would end a table
// cell reads as a line continuation to the page's formatter; it is spelled out.
std::string Escape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 == s.size()) {
      out += "backslash";
      continue;
    }
    if (c == '\\' || c == '*' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string Sentence(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string Type(const Field& f) {
  switch (f.kind) {
    case Kind::kText: return "text, " + std::to_string(f.capacity) + " characters";
    case Kind::kByte: return "byte";
    case Kind::kFlag: return "flag";
    case Kind::kInt32: return "signed 32-bit";
    case Kind::kDouble: return "IEEE double";
    case Kind::kColour: return "colour 0-15";
    case Kind::kBackground: return "colour 0-7";
  }
  return "";
}

std::string Placeholder(const Field& f) {
  switch (f.kind) {
    case Kind::kText: return "_TEXT_";
    case Kind::kFlag: return "*0*|*1*";
    default: return "_N_";
  }
}

// A field of a numbered run: its stem ("macro") when the name ends in digits.
std::string Stem(const Field& f) {
  std::string n = f.name;
  size_t end = n.find_last_not_of("0123456789");
  return end + 1 < n.size() && end != std::string::npos ? n.substr(0, end + 1) : "";
}

// The table (or one record's part of it) cut into runs: a lone field, or
// fields of one stem in a row.
std::vector<std::vector<const Field*>> Runs(std::optional<vnode::Record> only) {
  std::vector<std::vector<const Field*>> runs;
  for (const Field& f : vnode::AllFields()) {
    if (only && f.record != *only) continue;
    std::string stem = Stem(f);
    if (!stem.empty() && !runs.empty() && Stem(*runs.back().front()) == stem) runs.back().push_back(&f);
    else runs.push_back({&f});
  }
  return runs;
}

std::string Default(const Field& f) {
  if (!*f.defaultValue) return "empty";
  return std::string("*").append(Escape(f.defaultValue)).append("*");
}

// What the help texts of a run share before and after the part that differs
// ("text sent by " ... " (colour codes allowed)"), cut at blanks.
struct Shared {
  std::string head, tail;
  std::vector<std::string> parts;
};

Shared Split(const std::vector<const Field*>& run) {
  std::string head = run.front()->help, tail = head;
  for (const Field* f : run) {
    std::string h = f->help;
    size_t n = 0;
    while (n < head.size() && n < h.size() && head[n] == h[n]) ++n;
    head.resize(n);
    n = 0;
    while (n < tail.size() && n < h.size() && tail[tail.size() - 1 - n] == h[h.size() - 1 - n]) ++n;
    tail = tail.substr(tail.size() - n);
  }
  head.resize(head.rfind(' ') == std::string::npos ? 0 : head.rfind(' ') + 1);
  tail = tail.find(' ') == std::string::npos ? "" : tail.substr(tail.find(' '));
  Shared out{head, tail, {}};
  for (const Field* f : run) {
    std::string h = f->help;
    out.parts.push_back(h.substr(head.size(), h.size() - head.size() - tail.size()));
  }
  return out;
}

void Options() {
  for (const auto& run : Runs(std::nullopt)) {
    const Field& first = *run.front();
    std::string limit = first.kind == Kind::kText ? " (at most " + std::to_string(first.capacity) + " characters)" : "";
    if (run.size() == 1) {
      std::printf("*--%s* %s\n\t%s%s. Default: %s.\n\n", first.name, Placeholder(first).c_str(),
                  Sentence(Escape(first.help)).c_str(), limit.c_str(), Default(first).c_str());
      continue;
    }
    const Field& last = *run.back();
    Shared sh = Split(run);
    std::string parts;
    for (size_t i = 0; i < sh.parts.size(); ++i) parts += (i ? ", " : "") + Escape(sh.parts[i]);
    std::string each =
        first.kind == Kind::kText ? "; at most " + std::to_string(first.capacity) + " characters each" : "";
    std::printf("*--%s* %s ... *--%s* %s\n\t%s%s%s, in this order%s.", first.name, Placeholder(first).c_str(),
                last.name, Placeholder(last).c_str(), Sentence(Escape(sh.head)).c_str(), parts.c_str(),
                Escape(sh.tail).c_str(), each.c_str());
    std::string defaults;
    for (const Field* f : run)
      if (*f->defaultValue) defaults += std::string(defaults.empty() ? "" : ", ") + "*" + f->name + "* " + Default(*f);
    std::printf(" Default: %s.\n\n", defaults.empty() ? "all empty" : (defaults + ", the others empty").c_str());
  }
}

void Records(vnode::Record want) {
  std::printf("[[ *offset*\n:[ *field*\n:[ *type*\n:< *meaning*\n");
  for (const auto& run : Runs(want)) {
    const Field& first = *run.front();
    if (run.size() == 1) {
      std::printf("|[ %d\n:[ %s\n:[ %s\n:< %s\n", first.offset, first.name, Type(first).c_str(),
                  Escape(first.help).c_str());
      continue;
    }
    int stride = run[1]->offset - first.offset;
    Shared sh = Split(run);
    std::printf("|[ %d + %d(k-1)\n:[ %s ... %s\n:[ %s\n:< %zu entries, k = 1 to %zu: %s%s ... %s%s\n", first.offset,
                stride, first.name, run.back()->name, Type(first).c_str(), run.size(), run.size(),
                Escape(sh.head).c_str(), Escape(sh.parts.front()).c_str(), Escape(sh.parts.back()).c_str(),
                Escape(sh.tail).c_str());
  }
  std::printf("\n");
}

int Usage() {
  std::fprintf(stderr, "usage: man_fields options | man_fields records config|doorinfo\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "options")) {
    Options();
  } else if (argc == 3 && !std::strcmp(argv[1], "records")) {
    if (!std::strcmp(argv[2], "config")) Records(vnode::Record::kConfig);
    else if (!std::strcmp(argv[2], "doorinfo")) Records(vnode::Record::kDoorInfo);
    else return Usage();
  } else {
    return Usage();
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
