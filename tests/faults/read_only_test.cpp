// Directories and files the door must write are read-only for it: the
// capture directory or file, and the directory of the door information
// file. The door stops with the run-time error "access denied" (5) at the
// write that fails, and the door information file stays as the BBS wrote
// it, whole. The door runs as nobody: root writes wherever it likes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "tests/e2e/door_run.h"
#include "tests/faults/faults.h"
#include "tests/support/process.h"

namespace {

using e2e::DoorRun;
using e2e::DoorRunSetup;

constexpr int kAccessDenied = 5;

struct Case {
  const char* name;
  std::vector<std::string> init;
  const char* readOnly;  // relative to the node directory
  std::function<void(DoorRun&)> drive;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const Case kCases[] = {
    // Capture asked for by the BBS: the file cannot be made at start-up.
    {"CaptureDirectoryAtStart", {"--capture", "1"}, "CAPTURE", [](DoorRun&) {}},
    // The capture file is there but may not be written.
    {"CaptureFileAtStart", {"--capture", "1"}, "CAPTURE/VRCAP1.CAP", [](DoorRun&) {}},
    // The sysop switches capture on during the session.
    {"CaptureDirectoryAtAltQ",
     {},
     "CAPTURE",
     [](DoorRun& s) {
       if (s.AtMenu()) s.Sysop(e2e::key::Alt('q'));
     }},
    // The door exit cannot put the new record in place.
    {"DoorDirectoryAtExit",
     {},
     "DOORS",
     [](DoorRun& s) {
       if (s.AtMenu()) s.Type("\r");
     }},
};

class ReadOnly : public ::testing::TestWithParam<Case> {};

TEST_P(ReadOnly, StopsWithAccessDeniedAndLeavesTheRecordWhole) {
  const Case& c = GetParam();
  std::string failure = faults::AsNobody([&c]() -> std::string {
    std::ostringstream bad;
    DoorRunSetup setup;
    setup.init = c.init;
    DoorRun s(setup);
    const std::string target = s.node.Path(c.readOnly);
    struct stat st;
    if (stat(target.c_str(), &st) != 0) s.node.WriteFile(c.readOnly, "captured before\r\n");
    const bool directory = stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (chmod(target.c_str(), directory ? 0555 : 0444) != 0) return "cannot make " + target + " read-only";

    if (!s.Start()) return "the door did not start: " + s.door->Stderr();
    c.drive(s);
    const int code = s.End();
    chmod(target.c_str(), directory ? 0755 : 0644);  // so that the node can be removed
    if (code != kAccessDenied) bad << "exit code " << code << ", not " << kAccessDenied << "; " << s.door->Stderr();
    if (!e2e::DoorInfoUntouched(s.node)) bad << "VRDOOR changed: it holds " << s.node.DoorInfo().size() << " bytes\n";
    if (faults::CountEntries(s.node.Path("DOORS"), ".VRDOOR") != 0) bad << "a temporary is left in DOORS\n";
    if (!s.caller->WaitClosedByDoor()) bad << "the caller's line was not let go\n";
    if (s.Dump().Text().find("Runtime error 005 at ") == std::string::npos)
      bad << "no run-time error report on the local screen:\n" << s.Dump().Text();
    return bad.str();
  });
  EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(ForTheDoor, ReadOnly, ::testing::ValuesIn(kCases), CaseName);

// vireo-node run publishes the door's console in the node directory. One
// the sysop may not write in is named as what to change, before the door
// starts; the door's own complaint would name VIREO_CONSOLE, which run set.
TEST(ReadOnlyNode, RunNamesTheDirectoryTheConsoleCannotGoIn) {
  std::string failure = faults::AsNobody([]() -> std::string {
    std::ostringstream bad;
    e2e::Node node;
    if (chmod(node.dir.c_str(), 0555) != 0) return "cannot make " + node.dir + " read-only";
    test_support::ProcessOptions o;
    o.argv = {e2e::VireoNode(), "run", node.dir, e2e::Program("pager1")};
    o.env = test_support::ProgramEnvironment({"VIREO_AUDIO=none", "VIREO_CLOCK_RATE=2000"});
    o.out = o.err = test_support::Stream::Collect();
    test_support::Process run(std::move(o));
    const int code = run.Wait();
    chmod(node.dir.c_str(), 0755);  // so that the node can be removed
    const std::string said =
        "vireo-node run: cannot publish the door's console in the node directory: the socket "
        "cannot be made in the directory " +
        node.dir + ": Permission denied (make " + node.dir +
        " writable by you alone, or name another socket with VIREO_CONSOLE=socket:PATH); the "
        "door was not started\n";
    if (code != 1) bad << "exit code " << code << ", not 1\n";
    if (run.Output() != said) bad << "said:\n" << run.Output() << "instead of:\n" << said;
    if (!e2e::DoorInfoUntouched(node)) bad << "VRDOOR changed\n";
    return bad.str();
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
