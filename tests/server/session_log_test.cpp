// BBSDIR/sessions.jsonl: one line a session, appended, on the disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/vireo-node/server/session_log.h"

namespace vnode::server {
namespace {

std::string TempDir() { return test_support::MakeTempDir("sessions-test"); }

std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives -1 when fstat fails, which no file's size equals, so a bad descriptor shows up as a
// mismatch where the sizes are compared.
off_t SizeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

SessionRecord OnNode(int node) {
  SessionRecord r;
  r.who = "Caller " + std::to_string(node);
  r.node = node;
  return r;
}

TEST(SessionLog, EachSessionIsOneLineOfItsFields) {
  SessionRecord r;
  r.who = "Rowan \"Quill\" Ashby";
  r.from = "2001:db8::7";
  r.line = "ssh";
  r.node = 3;
  r.door = "pager2";
  r.startMs = 1735689600000;  // 2025-01-01 00:00:00 UTC
  // 312345 ms is 5 minutes (300000) and 12.345 seconds, so the end reads 00:05:12.345Z; the odd
  // milliseconds show that the fraction is kept.
  r.endMs = 1735689600000 + 312345;
  r.exitCode = 0;
  r.paged = true;
  r.answered = true;
  r.terminal = "xterm-256color";
  r.columns = 80;
  r.rows = 24;
  EXPECT_EQ(SessionLog::Line(r),
            "{\"who\":\"Rowan \\\"Quill\\\" Ashby\",\"from\":\"2001:db8::7\",\"line\":\"ssh\",\"node\":3,"
            "\"door\":\"pager2\",\"start\":\"2025-01-01T00:00:00.000Z\",\"end\":\"2025-01-01T00:05:12.345Z\","
            "\"exit\":0,\"paged\":true,\"answered\":true,\"terminal\":\"xterm-256color\",\"columns\":80,"
            "\"rows\":24}\n");
  // The other fields stay at their defaults: the exit code is still written, as -1, while the
  // terminal, the columns and the chat's end are left out of the line.
  SessionRecord bare;
  bare.who = "Gu\xffst";  // not UTF-8: replaced, the line still written
  // parse throws on bytes that are not UTF-8, so getting past it shows that 0xff was replaced: it
  // became U+FFFD, the three bytes ef bf bd.
  const auto j = nlohmann::json::parse(SessionLog::Line(bare));
  EXPECT_EQ(j["who"], "Gu\xef\xbf\xbdst");
  EXPECT_EQ(j["exit"], -1);
  EXPECT_FALSE(j.contains("terminal"));
  EXPECT_FALSE(j.contains("columns"));
  EXPECT_FALSE(j.contains("chat_end")) << "no chat was held";
}

// A chat after the door adds its end and who ended it after the fields a
// session always has, which keep what they say of the door.
TEST(SessionLog, AChatAfterTheDoorIsAddedAfterTheDoorsFields) {
  SessionRecord r;
  r.who = "Guest";
  r.startMs = 1735689600000;
  r.endMs = r.startMs + 60000;
  r.exitCode = 0;
  r.paged = r.answered = true;
  // 60000 + 90500 ms after the start is 2 minutes 30.5 seconds, so chat_end reads 00:02:30.500Z
  // while end stays at 00:01:00.000Z.
  r.chatEndMs = r.endMs + 90500;
  r.chatEndedBy = "sysop";
  const std::string line = SessionLog::Line(r);
  EXPECT_NE(line.find("\"end\":\"2025-01-01T00:01:00.000Z\",\"exit\":0,\"paged\":true,\"answered\":true,"
                      "\"chat_end\":\"2025-01-01T00:02:30.500Z\",\"chat_ended_by\":\"sysop\"}"),
            std::string::npos)
      << line;
}

TEST(SessionLog, LinesAreAppendedToWhatIsThere) {
  const std::string path = TempDir() + "/sessions.jsonl";
  // The unnamed stream is destroyed at the end of this statement, so the earlier line is written
  // out and the file closed before the log opens it.
  std::ofstream(path) << "{\"who\":\"earlier\"}\n";
  SessionLog log;
  ASSERT_EQ(log.Open(path), std::nullopt);
  for (int node : {1, 2}) {
    SessionRecord r;
    r.node = node;
    ASSERT_EQ(log.Append(r), std::nullopt);
  }
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"who\":\"earlier\"}");
  EXPECT_EQ(nlohmann::json::parse(lines[2])["node"], 2);

  const std::string fresh = TempDir() + "/sessions.jsonl";
  SessionLog made;
  ASSERT_EQ(made.Open(fresh), std::nullopt);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the callers' names and addresses are the sysop's";

  SessionLog nowhere;
  EXPECT_NE(nowhere.Open("/nonexistent/dir/sessions.jsonl"), std::nullopt);
}

// The server's loop appends a line as a door ends, while other callers
// wait on that loop for their menus: a disk that is slow to sync must not
// hold the append back.
TEST(SessionLog, AnAppendDoesNotWaitForTheDiskToSync) {
  // These stand outside the block because the sync callback uses them, and the log may still call
  // it while it is being destroyed.
  std::mutex m;
  std::condition_variable cv;
  bool held = true;
  std::atomic<int> syncs{0};
  const std::string path = TempDir() + "/sessions.jsonl";
  {
    SessionLog log([&](int) {
      // Counted before the wait, so a count of 1 means that the first sync has started and is
      // being held.
      ++syncs;
      std::unique_lock<std::mutex> g(m);
      cv.wait(g, [&] { return !held; });
      return 0;
    });
    ASSERT_EQ(log.Open(path), std::nullopt);
    auto first = std::async(std::launch::async, [&] { return log.Append(OnNode(1)); });
    ASSERT_TRUE(test_support::WaitUntil([&] { return syncs.load() == 1; }));
    // The sync of the first line is held; the second line goes in all the same.
    auto second = std::async(std::launch::async, [&] { return log.Append(OnNode(2)); });
    // Kept rather than asserted at once: the sync has to be released first. A future from
    // std::async waits for its task when destroyed, so an append stuck behind the sync would hang
    // the test instead of failing it.
    const bool returned = second.wait_for(test_support::kPatience) == std::future_status::ready;
    {
      std::lock_guard<std::mutex> g(m);
      held = false;
    }
    cv.notify_all();
    ASSERT_TRUE(returned) << "the append waited for the disk";
    EXPECT_EQ(first.get(), std::nullopt);
    EXPECT_EQ(second.get(), std::nullopt);
    const auto lines = LinesOf(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(lines[1])["node"], 2);
  }
  // Read once the log is gone, so that its last sync is counted. The first sync began before the
  // second line was written and cannot answer for it, hence two.
  EXPECT_EQ(syncs.load(), 2) << "the second line's own sync, once the first one's had ended";
}

TEST(SessionLog, TheLastLineIsOnTheDiskBeforeTheLogGoes) {
  const std::string path = TempDir() + "/sessions.jsonl";
  std::mutex m;
  std::vector<off_t> synced;  // the file's size at each sync
  {
    SessionLog log([&](int fd) {
      std::lock_guard<std::mutex> g(m);
      synced.push_back(SizeOf(fd));
      return 0;
    });
    ASSERT_EQ(log.Open(path), std::nullopt);
    for (int node = 1; node <= 50; ++node) ASSERT_EQ(log.Append(OnNode(node)), std::nullopt);
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_FALSE(synced.empty());
  // How many syncs the fifty lines take is left open; the last one must have seen the full file.
  // Had it run before the final line was written, its size would be the smaller.
  EXPECT_EQ(synced.back(), st.st_size);
  EXPECT_EQ(LinesOf(path).size(), 50u);
}

TEST(SessionLog, AFailedSyncIsToldWithTheNextLine) {
  const std::string path = TempDir() + "/sessions.jsonl";
  std::atomic<int> syncs{0};
  // The callback returns an errno value, 0 for success. The log is declared after the path and the
  // counter, so it is destroyed before the counter its callback uses.
  SessionLog log([&](int) {
    ++syncs;
    return EIO;
  });
  ASSERT_EQ(log.Open(path), std::nullopt);
  // The first append reports success although its sync fails: the line itself was written, and the
  // sync's result comes too late for this call.
  ASSERT_EQ(log.Append(OnNode(1)), std::nullopt);
  ASSERT_TRUE(test_support::WaitUntil([&] { return syncs.load() == 1; }));
  const auto told = log.Append(OnNode(2));
  ASSERT_NE(told, std::nullopt);
  EXPECT_EQ(*told, "cannot write " + path + " to the disk: " + std::strerror(EIO));
  EXPECT_EQ(LinesOf(path).size(), 2u) << "the line is written all the same";
  // Told once: the next sync's failure is the next line's to tell.
  ASSERT_TRUE(test_support::WaitUntil([&] { return syncs.load() == 2; }));
}

}  // namespace
}  // namespace vnode::server
