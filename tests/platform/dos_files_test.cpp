/*
 * Checks DOS file calls against real files in a temporary directory that stands as drive D. Each
 * call returns a DOS error number, 0 for success, and the tests compare that number and then look
 * at the host's files directly. The first half covers opening, reading, writing and links; the
 * second covers ReplaceFile, which must leave either the old content or the new one whole, even
 * when the disk is full or the program is killed. One test puts recording functions in place of
 * the host's sync and rename to check their order.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "platform/dos/files.h"
#include "tests/platform/test_support.h"

namespace {

using namespace test_support;
using pc::dos::DosFile;

// Maps drive D to a fresh directory for each test. Members are destroyed in reverse order, so the
// setting goes before the directory it names.
class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override { drive_ = std::make_unique<ScopedEnv>("VIREO_DRIVE_D", dir_.path().c_str()); }
  TempDir dir_;
  std::unique_ptr<ScopedEnv> drive_;
};

TEST_F(DosFiles, OpenReportsMissingFilesAndPathsAndDirectories) {
  WriteFile(dir_ / "sub/rec.dat", "abc");
  DosFile f;
  // A missing last component gives 2, a missing directory above it 3, and opening a directory
  // itself 5. An access mode that does not exist gives 12, even though that file is there.
  EXPECT_EQ(pc::dos::Open(f, "D:\\sub\\none.dat", pc::dos::kOpenReadWrite), 2);
  EXPECT_EQ(pc::dos::Open(f, "D:\\nosub\\rec.dat", pc::dos::kOpenReadWrite), 3);
  EXPECT_EQ(pc::dos::Open(f, "D:\\sub", pc::dos::kOpenRead), 5);
  EXPECT_EQ(pc::dos::Create(f, "D:\\nosub\\new.dat"), 3);
  EXPECT_EQ(pc::dos::Open(f, "D:\\sub\\rec.dat", 7), 12);
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(DosFiles, RecordReadShortOfTheRecordIsReadPastEnd) {
  WriteFile(dir_ / "rec.dat", std::string(9999, 'r'));
  DosFile f;
  ASSERT_EQ(pc::dos::Open(f, "D:\\REC.DAT", pc::dos::kOpenReadWriteDenyNone), 0);
  std::vector<char> buf(10000);
  EXPECT_EQ(pc::dos::ReadExact(f, buf.data(), 10000), 100);
  // Goes back to the first byte, wherever the short read left the position, so that the next read
  // can take exactly the 9999 bytes there are.
  ASSERT_EQ(pc::dos::SeekTo(f, 0), 0);
  EXPECT_EQ(pc::dos::ReadExact(f, buf.data(), 9999), 0);
  EXPECT_EQ(pc::dos::ReadExact(f, buf.data(), 1), 100);
  EXPECT_EQ(pc::dos::Close(f), 0);
}

TEST_F(DosFiles, OperationsOnAClosedFileReportNotOpen) {
  WriteFile(dir_ / "a.dat", "abc");
  DosFile f;
  ASSERT_EQ(pc::dos::Open(f, "D:\\a.dat", pc::dos::kOpenRead), 0);
  EXPECT_EQ(pc::dos::Close(f), 0);
  char b;
  uint64_t size;
  EXPECT_EQ(pc::dos::Close(f), 103);
  EXPECT_EQ(pc::dos::ReadExact(f, &b, 1), 103);
  EXPECT_EQ(pc::dos::Write(f, "x", 1), 103);
  EXPECT_EQ(pc::dos::Flush(f), 103);
  EXPECT_EQ(pc::dos::FileSize(f, size), 103);
}

TEST_F(DosFiles, ShareModeReadsAFileAnotherProgramHoldsOpen) {
  WriteFile(dir_ / "config.1", "0123456789");
  DosFile writer, reader;
  ASSERT_EQ(pc::dos::Open(writer, "D:\\CONFIG.1", pc::dos::kOpenReadWrite), 0);
  ASSERT_EQ(pc::dos::Open(reader, "D:\\CONFIG.1", pc::dos::kOpenReadWriteDenyNone), 0);
  char buf[10];
  EXPECT_EQ(pc::dos::ReadExact(reader, buf, 10), 0);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  pc::dos::Close(reader);
  pc::dos::Close(writer);
}

TEST_F(DosFiles, WriteTruncateAndAppend) {
  DosFile f;
  ASSERT_EQ(pc::dos::Create(f, "D:\\Cap.TXT"), 0);
  EXPECT_EQ(pc::dos::Write(f, "hello world", 11), 0);
  EXPECT_EQ(pc::dos::Truncate(f, 5), 0);
  // Shows that Truncate also leaves the position at the new end: had it stayed at 11, the mark
  // would land there, after a gap of zero bytes, and not right behind "hello".
  EXPECT_EQ(pc::dos::Write(f, "!", 1), 0);
  EXPECT_EQ(pc::dos::Flush(f), 0);
  EXPECT_EQ(pc::dos::Close(f), 0);
  EXPECT_EQ(ReadFile(dir_ / "Cap.TXT"), "hello!");

  ASSERT_EQ(pc::dos::Open(f, "D:\\cap.txt", pc::dos::kOpenReadWrite), 0);
  EXPECT_EQ(pc::dos::SeekEnd(f), 0);
  EXPECT_EQ(pc::dos::Write(f, "+", 1), 0);
  uint64_t size = 0;
  EXPECT_EQ(pc::dos::FileSize(f, size), 0);
  EXPECT_EQ(size, 7u);
  pc::dos::Close(f);

  ASSERT_EQ(pc::dos::Open(f, "D:\\cap.txt", pc::dos::kOpenRead), 0);
  EXPECT_EQ(pc::dos::Write(f, "x", 1), 5);
  pc::dos::Close(f);
  EXPECT_EQ(ReadFile(dir_ / "Cap.TXT"), "hello!+");
}

// A name that ends in a symbolic link is refused when links are, whether
// the link points at a file, at nothing, or has another case; the target is
// neither opened nor made. Links above the last component still count.
TEST_F(DosFiles, RefusingLinksRefusesTheLinkAtTheEndOfTheName) {
  WriteFile(dir_ / "target.txt", "theirs");
  WriteFile(dir_ / "real/file.txt", "ours");
  fs::create_symlink(dir_ / "target.txt", dir_ / "tofile.txt");
  fs::create_symlink(dir_ / "made.txt", dir_ / "dangling.txt");
  fs::create_symlink(dir_ / "target.txt", dir_ / "lower.txt");
  fs::create_symlink(dir_ / "real", dir_ / "linkdir");
  struct Case {
    const char* name;
    int open;    // Open for read/write
    int create;  // Create
  };
  // Through the dangling link, Open finds no file and reports 2, while Create must report 5, since
  // following the link would make made.txt. In the last row the link is a directory on the way, so
  // both calls succeed.
  const Case cases[] = {
      {"D:\\tofile.txt", 5, 5},
      {"D:\\dangling.txt", 2, 5},
      {"D:\\LOWER.TXT", 5, 5},
      {"D:\\linkdir\\file.txt", 0, 0},
  };
  for (const Case& c : cases) {
    DosFile f;
    EXPECT_EQ(pc::dos::Open(f, c.name, pc::dos::kOpenReadWrite, pc::dos::Links::kRefuse), c.open) << c.name;
    pc::dos::Close(f);
    EXPECT_EQ(pc::dos::Create(f, c.name, pc::dos::Links::kRefuse), c.create) << c.name;
    // Reached by the last row alone. Create has emptied the file by then: written over the old
    // "ours", the three bytes would leave "news".
    if (f.IsOpen()) {
      EXPECT_EQ(pc::dos::Write(f, "new", 3), 0);
    }
    pc::dos::Close(f);
  }
  EXPECT_EQ(ReadFile(dir_ / "target.txt"), "theirs");
  EXPECT_FALSE(fs::exists(dir_ / "made.txt"));
  EXPECT_EQ(ReadFile(dir_ / "real/file.txt"), "new");
  // Following links stays the default.
  DosFile f;
  ASSERT_EQ(pc::dos::Open(f, "D:\\tofile.txt", pc::dos::kOpenRead), 0);
  pc::dos::Close(f);
}

TEST_F(DosFiles, WriteThatDoesNotFitIsADiskWriteError) {
  // A file size limit stands in for a full disk (root ignores permissions).
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Going over the limit raises SIGXFSZ, which ends the process by default; ignored, it lets the
  // write fail with an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  DosFile f;
  int created = pc::dos::Create(f, "D:\\big.dat");
  std::string data(8192, 'b');
  int written = pc::dos::Write(f, data.data(), data.size());
  pc::dos::Close(f);
  // The limit holds for the whole process, so it is lifted before the checks, whose own output
  // could go to a file. Only the soft limit was lowered, which may be raised again.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(written, 101);
}

// Sorted, because the host gives directory entries in no fixed order. Names with a leading dot are
// included, so a temporary left behind shows up.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The name is given in lower case, yet the file keeps its own spelling, and the new file takes
// over the old one's permissions, 0640.
TEST_F(DosFiles, ReplaceFileSwapsInTheWholeNewContent) {
  WriteFile(dir_ / "VRDOOR.7", std::string(1453, 'o'));
  chmod((dir_ / "VRDOOR.7").c_str(), 0640);
  std::string fresh(1453, 'n');
  ASSERT_EQ(pc::dos::ReplaceFile("D:\\vrdoor.7", fresh.data(), fresh.size()), 0);
  EXPECT_EQ(ReadFile(dir_ / "VRDOOR.7"), fresh);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"VRDOOR.7"});
  struct stat st;
  stat((dir_ / "VRDOOR.7").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(pc::dos::ReplaceFile("D:\\none\\vrdoor.7", fresh.data(), fresh.size()), 3);
}

TEST_F(DosFiles, FailedReplaceLeavesTheOldFileAndNoTemporary) {
  WriteFile(dir_ / "VRDOOR.7", "old record");
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Room for the old record but not for the 10000 new bytes, so the replacement fails partway
  // through writing.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string big(10000, 'n');
  int r = pc::dos::ReplaceFile("D:\\VRDOOR.7", big.data(), big.size());
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r, 101);
  EXPECT_EQ(ReadFile(dir_ / "VRDOOR.7"), "old record");
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"VRDOOR.7"});
}

// A leftover is known by the name of the file being replaced, so the temporary of VRDOOR.8, which
// another node may be writing, has to stay.
TEST_F(DosFiles, ReplaceClearsTemporariesAKilledProgramLeft) {
  WriteFile(dir_ / "VRDOOR.7", "old record");
  WriteFile(dir_ / ".VRDOOR.7.vireo-Ab12Cd", "half a rec");
  WriteFile(dir_ / ".VRDOOR.8.vireo-Ab12Cd", "another node's");
  std::string fresh(1453, 'n');
  ASSERT_EQ(pc::dos::ReplaceFile("D:\\VRDOOR.7", fresh.data(), fresh.size()), 0);
  EXPECT_EQ((Listing(dir_.path())), (std::vector<std::string>{".VRDOOR.8.vireo-Ab12Cd", "VRDOOR.7"}));
}

TEST_F(DosFiles, KilledInTheMiddleOfReplacingLeavesOldOrNewWhole) {
  // The file starts as all 'a' and the child's first replacement is all 'b', so a leading 'b'
  // proves that one was completed. A mixed or short file would equal neither string.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  WriteFile(dir_ / "rec.dat", a);
  pid_t pid = fork();
  if (pid == 0) {
    for (int i = 0;; ++i) {
      const std::string& d = i % 2 ? a : b;
      if (pc::dos::ReplaceFile("D:\\rec.dat", d.data(), d.size()) != 0) _exit(2);
    }
  }
  // Let it replace at least once, then kill it wherever it is.
  bool replaced = WaitUntil([&] {
    std::string s = ReadFile(dir_ / "rec.dat");
    return !s.empty() && s[0] == 'b';
  });
  // The child loops forever, so it is killed and waited for before any check can leave the test.
  // After waitpid nothing writes to the file any more.
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(replaced);
  std::string now = ReadFile(dir_ / "rec.dat");
  EXPECT_TRUE(now == a || now == b) << "size " << now.size();
}

// What ReplaceFile asked of the host, in order: each sync with the file it
// synced (its path then, its size, whether a directory), each rename.
struct HostCall {
  std::string what;  // "sync" or "rename"
  std::string path;  // synced, or renamed from
  std::string to;
  off_t size = 0;
  bool directory = false;
};
// Global because the two recording functions get no context of their own; a test empties it before
// use.
std::vector<HostCall> gHostCalls;

// A sync is given just a descriptor, so the path comes from the link in /proc, read now because a
// later rename changes it. The real fsync still runs, and its result goes back to the caller.
int RecordedSync(int fd) {
  HostCall c;
  c.what = "sync";
  c.path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
  struct stat st;
  if (fstat(fd, &st) == 0) c.size = st.st_size, c.directory = S_ISDIR(st.st_mode);
  gHostCalls.push_back(c);
  return fsync(fd);
}

// Notes the call before making it, so that errno from the real rename reaches the caller
// untouched.
int RecordedRename(const char* from, const char* to) {
  HostCall c;
  c.what = "rename";
  c.path = from;
  c.to = to;
  gHostCalls.push_back(c);
  return rename(from, to);
}

// A BBS that keeps its door records elsewhere links them into the node. The
// replacement writes the file the link leads to, next to it, and leaves the
// link as the BBS made it; the new content is on the disk before it takes
// the old one's place, and the rename is on the disk after.
TEST_F(DosFiles, ReplacingThroughALinkWritesItsTargetSyncedBeforeTheRename) {
  WriteFile(dir_ / "records/VRDOOR.7", "old record");
  chmod((dir_ / "records/VRDOOR.7").c_str(), 0640);
  fs::create_directories(dir_ / "node/DOORS");
  ASSERT_EQ(symlink("../../records/VRDOOR.7", (dir_ / "node/DOORS/VRDOOR.7").c_str()), 0);
  // The recorded sync paths have all links resolved, so the expected ones must too, in case the
  // temporary directory is itself reached through a link.
  const std::string target = fs::canonical(dir_ / "records/VRDOOR.7").string();
  const std::string records = fs::path(target).parent_path().string();
  const std::string fresh(1453, 'n');

  gHostCalls.clear();
  const pc::dos::ReplaceCalls host = pc::dos::SetReplaceCalls({RecordedSync, RecordedRename});
  const int r = pc::dos::ReplaceFile("D:\\node\\doors\\vrdoor.7", fresh.data(), fresh.size());
  // Puts the previous calls back before the first check, so a failure here cannot leave the
  // recorders in place for later tests.
  pc::dos::SetReplaceCalls(host);
  ASSERT_EQ(r, 0);

  std::error_code ec;
  EXPECT_TRUE(fs::is_symlink(dir_ / "node/DOORS/VRDOOR.7")) << "the link was replaced by a file";
  EXPECT_EQ(fs::read_symlink(dir_ / "node/DOORS/VRDOOR.7", ec), "../../records/VRDOOR.7");
  EXPECT_EQ(ReadFile(target), fresh);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Listing(records), std::vector<std::string>{"VRDOOR.7"});
  EXPECT_EQ(Listing(dir_ / "node/DOORS"), std::vector<std::string>{"VRDOOR.7"});

  // Fatal on a mismatch, as the three references below index the list. The order wanted is the
  // data, the rename, then the directory.
  ASSERT_EQ(gHostCalls.size(), 3u);
  const HostCall& data = gHostCalls[0];
  const HostCall& swap = gHostCalls[1];
  const HostCall& directory = gHostCalls[2];
  EXPECT_EQ(data.what, "sync");
  EXPECT_FALSE(data.directory);
  EXPECT_EQ(data.size, static_cast<off_t>(fresh.size())) << "synced before all was written";
  EXPECT_EQ(fs::path(data.path).parent_path(), records) << "the new file is not beside the link's target";
  EXPECT_EQ(swap.what, "rename");
  EXPECT_EQ(swap.path, data.path) << "the file renamed is not the one synced";
  EXPECT_EQ(swap.to, target);
  EXPECT_EQ(directory.what, "sync");
  EXPECT_TRUE(directory.directory);
  EXPECT_EQ(directory.path, records);
}

}  // namespace
