// Where the door writes: only the files it owns, under the names the BBS
// meant. A symbolic link at the capture file's name (to a file of someone
// else's, or to nowhere) and a name that would have to be cut to fit its
// text are open failures: the run-time error stop, one line on stderr that
// names the file and the reason, and nothing outside the node's own files
// written, cut or made. The BBS's door information file stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/door_run.h"
#include "tests/support/files.h"
#include "tests/support/log_lines.h"

namespace {

namespace fs = std::filesystem;
using e2e::DoorRun;
using e2e::DoorRunSetup;

constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kDoorDirectoryOffset = 174;
constexpr int kCaptureDirectoryOffset = 723;

using test_support::LineStartingWith;

// Sets a counted text of the node's configuration file, as a BBS that
// allows longer directories than vireo-node would write it.
void SetConfigText(const e2e::Node& node, const std::string& file, int offset, const std::string& text) {
  std::string config = node.ReadFile(file);
  config[static_cast<size_t>(offset)] = static_cast<char>(text.size());
  config.replace(static_cast<size_t>(offset) + 1, text.size(), text);
  node.WriteFile(file, config);
}

// A DOS directory of exactly n characters below C:\DOORS or C:\CAPTURE
// (top), made in the node, in components the host allows.
std::string DirectoryOfLength(const e2e::Node& node, const std::string& top, size_t n) {
  std::string dos = "C:\\" + top;
  std::string host = node.Path(top);
  for (char part = 'a'; dos.size() < n; ++part) {
    const std::string component(std::min<size_t>(60, n - dos.size() - 1), part);
    dos += "\\" + component;
    host += "/" + component;
  }
  fs::create_directories(host);
  return dos;
}

std::string HostOf(const e2e::Node& node, const std::string& dos) {
  std::string rel = dos.substr(3);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return node.Path(rel);
}

struct Case {
  const char* name;
  int exitCode;
  // Lays the trap in the node; gives the start of the stderr line that must
  // report it, the line's end, and a check of what lies outside the door's
  // files afterwards (empty when untouched).
  std::function<void(DoorRun&, std::string& line, std::string& ending, std::function<std::string()>& outside)> lay;
  std::vector<std::string> args;  // the door's command line; empty: node 1
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Someone else's file, with an end-of-text mark the capture's append would
// cut at, and the link to it at VRCAP1.CAP.
void LinkToTheirs(DoorRun& s, std::string& line, std::string& ending, std::function<std::string()>& outside) {
  const std::string theirs = s.node.Path("../theirs.txt");
  test_support::WriteFile(theirs, "their notes\x1A and the rest");
  ASSERT_EQ(symlink(theirs.c_str(), s.node.CapturePath().c_str()), 0);
  line = "capture file C:\\CAPTURE\\VRCAP1.CAP: ";
  ending = "it is a symbolic link; not opened";
  outside = [theirs] {
    std::string now = e2e::ReadFileOf(theirs);
    return now == "their notes\x1A and the rest" ? ""
                                                 : "their file was written: " + std::to_string(now.size()) + " bytes";
  };
}

void DanglingLink(DoorRun& s, std::string& line, std::string& ending, std::function<std::string()>& outside) {
  const std::string nowhere = s.node.Path("../made-by-the-door.txt");
  ASSERT_EQ(symlink(nowhere.c_str(), s.node.CapturePath().c_str()), 0);
  line = "capture file C:\\CAPTURE\\VRCAP1.CAP: ";
  ending = "it is a symbolic link; not opened";
  outside = [nowhere] { return fs::exists(nowhere) ? "the door made " + nowhere : ""; };
}

// 80 characters: cut to 79 it would be ...\VRCAP1.CA.
void CaptureNameOf80(DoorRun& s, std::string& line, std::string& ending, std::function<std::string()>& outside) {
  const std::string dir = DirectoryOfLength(s.node, "CAPTURE", 69);
  SetConfigText(s.node, "CONFIG.1", kCaptureDirectoryOffset, dir);
  const std::string whole = dir + "\\VRCAP1.CAP";
  ASSERT_EQ(whole.size(), 80u);
  line = "capture file " + whole + ": ";
  ending = "it would name another file; not opened";
  const std::string cut = HostOf(s.node, whole.substr(0, 79));
  outside = [cut] { return fs::exists(cut) ? "the door made " + cut : ""; };
}

// Node 12 with a door directory of 246 characters: cut to 255, the name
// would be that directory's VRDOOR.1, node 1's record.
void DoorDirectoryOnNode12(DoorRun& s, std::string& line, std::string& ending, std::function<std::string()>& outside) {
  const std::string dir = DirectoryOfLength(s.node, "DOORS", 246);
  s.node.WriteFile("CONFIG.12", s.node.ReadFile("CONFIG.1"));
  SetConfigText(s.node, "CONFIG.12", kDoorDirectoryOffset, dir);
  const std::string record(s.node.initialDoorInfo.begin(), s.node.initialDoorInfo.end());
  test_support::WriteFile(HostOf(s.node, dir + "\\VRDOOR.12"), record);
  const std::string node1 = HostOf(s.node, dir + "\\VRDOOR.1");
  std::string other = record;
  other[0] = 14;
  other.replace(1, 14, "Node 1 caller!");
  test_support::WriteFile(node1, other);
  line = "door information file " + dir + "\\VRDOOR.12: ";
  ending = "it would name another file; not opened";
  outside = [node1, other] { return e2e::ReadFileOf(node1) == other ? "" : "node 1's record was rewritten"; };
}

const Case kCases[] = {
    {"CaptureLinkToAnotherFile", kAccessDenied, LinkToTheirs, {}},
    {"CaptureLinkToNowhere", kAccessDenied, DanglingLink, {}},
    {"CaptureNameLongerThan79", kPathNotFound, CaptureNameOf80, {}},
    {"DoorDirectoryCutToAnotherNodesRecord", kPathNotFound, DoorDirectoryOnNode12, {"12"}},
};

class OnlyItsOwnFiles : public ::testing::TestWithParam<Case> {};

TEST_P(OnlyItsOwnFiles, TheOpenFailsAndNothingElseIsWritten) {
  const Case& c = GetParam();
  DoorRunSetup setup;
  setup.remote = false;
  setup.init = {"--capture", "1"};
  setup.args = c.args;
  DoorRun s(setup);
  std::string line, ending;
  std::function<std::string()> outside;
  c.lay(s, line, ending, outside);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(s.Start());
  EXPECT_EQ(s.End(), c.exitCode) << s.door->Stderr();
  const std::string err = s.door->Stderr();
  const std::string reported = LineStartingWith(err, line);
  EXPECT_TRUE(!reported.empty() && reported.ends_with(ending)) << err;
  EXPECT_EQ(outside(), "");
  EXPECT_TRUE(e2e::DoorInfoUntouched(s.node));
}

INSTANTIATE_TEST_SUITE_P(TheDoorWrites, OnlyItsOwnFiles, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
