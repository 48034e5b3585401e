// BBSDIR/sessions.jsonl: one line a session, appended, on the disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "tools/vireo-node/server/session_log.h"

namespace vnode::server {
namespace {

std::string TempDir() { return test_support::MakeTempDir("sessions-test"); }

TEST(SessionLog, EachSessionIsOneLineOfItsFields) {
  SessionRecord r;
  r.who = "Rowan \"Quill\" Ashby";
  r.from = "2001:db8::7";
  r.line = "ssh";
  r.node = 3;
  r.door = "pager2";
  r.startMs = 1735689600000;  // 2025-01-01 00:00:00 UTC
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
  SessionRecord bare;
  bare.who = "Gu\xffst";  // not UTF-8: replaced, the line still written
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

}  // namespace
}  // namespace vnode::server
