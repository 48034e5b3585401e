// vireo-node show and diff: the records field by field.
#include <cstdio>
#include <cstring>

#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/fields.h"
#include "tools/vireo-node/node.h"

namespace vnode {
namespace {

// Which record a file holds: by its name, else by its size.
bool IsDoorInfo(const std::string& path, size_t size) {
  // The directory part is dropped first, so only the file's own name decides: /bbs/config/vrdoor.2
  // is judged as vrdoor.2.
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (strncasecmp(base.c_str(), "VRDOOR", 6) == 0) return true;
  if (strncasecmp(base.c_str(), "CONFIG", 6) == 0) return false;
  // A file under another name that is shorter than a configuration counts as door information,
  // however short; Load measures it afterwards.
  return size < static_cast<size_t>(kConfigSize);
}

// Callers may use rec and doorInfo only on true; on false the reason is already on stderr.
bool Load(const std::string& path, std::vector<uint8_t>& rec, bool& doorInfo) {
  std::string err;
  if (!ReadFile(path, rec, &err)) {
    std::fprintf(stderr, "vireo-node: %s\n", err.c_str());
    return false;
  }
  doorInfo = IsDoorInfo(path, rec.size());
  size_t need = doorInfo ? kDoorInfoSize : kConfigSize;
  if (rec.size() < need) {
    std::fprintf(stderr, "vireo-node: %s is %zu bytes, shorter than a %s record (%zu bytes)\n", path.c_str(),
                 rec.size(), doorInfo ? "door information" : "configuration", need);
    return false;
  }
  return true;
}

}  // namespace

// Returns the number of differences printed: one for each field, one for all bytes outside the
// fields together, one for the size. Two changed fields, five other bytes and a longer file give
// 4.
int PrintRecordDiff(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, bool doorInfo) {
  Record want = doorInfo ? Record::kDoorInfo : Record::kConfig;
  int changes = 0;
  std::vector<bool> known(std::max(before.size(), after.size()), false);
  for (const Field& f : AllFields()) {
    if (f.record != want) continue;
    // A text covers one byte more than its capacity, so capacity 8 marks 9 bytes. The loop's bound
    // keeps a field that reaches past both records from writing beyond known.
    int width = f.kind == Kind::kText ? f.capacity + 1 : f.kind == Kind::kInt32 ? 4 : f.kind == Kind::kDouble ? 8 : 1;
    for (int i = 0; i < width && f.offset + i < static_cast<int>(known.size()); ++i) known[f.offset + i] = true;
    // Fields are compared as they are displayed, so a byte inside a field counts only when it
    // alters the formatted value.
    std::string a = FormatField(f, before), b = FormatField(f, after);
    if (a != b) {
      std::printf("  %-16s %s -> %s\n", f.name, a.c_str(), b.c_str());
      ++changes;
    }
  }
  // Bytes past the shorter record have no counterpart; they show up only in the size line.
  size_t common = std::min(before.size(), after.size());
  int other = 0;
  for (size_t i = 0; i < common; ++i)
    if (!known[i] && before[i] != after[i]) ++other;
  if (other) {
    std::printf("  %d other byte(s) changed\n", other);
    ++changes;
  }
  if (before.size() != after.size()) {
    std::printf("  size %zu -> %zu bytes\n", before.size(), after.size());
    ++changes;
  }
  if (changes == 0) std::printf("  nothing changed\n");
  return changes;
}

namespace {

int CmdShow(const CommandLine& line) {
  const Args& args = line.operands;
  std::vector<uint8_t> rec;
  bool doorInfo;
  if (!Load(args[0], rec, doorInfo)) return 1;
  std::printf("%s: %s record, %zu bytes\n", args[0].c_str(), doorInfo ? "door information" : "configuration",
              rec.size());
  for (const Field& f : AllFields())
    if ((f.record == Record::kDoorInfo) == doorInfo) std::printf("  %-16s %s\n", f.name, FormatField(f, rec).c_str());
  return 0;
}

// The exit status is 0 whether or not the records differ; 1 means a file would not load or the
// kinds don't match.
int CmdDiff(const CommandLine& line) {
  const Args& args = line.operands;
  std::vector<uint8_t> a, b;
  bool ia, ib;
  if (!Load(args[0], a, ia) || !Load(args[1], b, ib)) return 1;
  // One set of fields is applied to both records, so mixed kinds must stop here.
  if (ia != ib) {
    std::fprintf(stderr, "vireo-node: %s and %s are not the same kind of record\n", args[0].c_str(), args[1].c_str());
    return 1;
  }
  std::printf("%s -> %s:\n", args[0].c_str(), args[1].c_str());
  PrintRecordDiff(a, b, ia);
  return 0;
}

}  // namespace

// CmdShow takes args[0] without a check of its own and relies on this minimum.
const Command kShowCommand = {.name = "show", .synopsis = "FILE", .minOperands = 1, .maxOperands = 1, .run = CmdShow};
const Command kDiffCommand = {.name = "diff", .synopsis = "A B", .minOperands = 2, .maxOperands = 2, .run = CmdDiff};

}  // namespace vnode
