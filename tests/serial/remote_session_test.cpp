// A remote door session on the machine's real UART and a real line: the
// door kit's start-up opens the port through the operation table, output
// goes out with PutChar, the caller's keys come back through GetKey, and
// the door exit drains and closes the port. The caller is this test, on
// the other end of a TCP connection or of a socket the "BBS" hands in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "doorkit/door_session.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "platform/dos/dos.h"
#include "serial/port.h"
#include "serial/serial_library.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kNode = 1;
const char kWelcome[] = "Welcome to the remote test door";

void PutText(std::string& record, int offset, const std::string& text) {
  record[static_cast<size_t>(offset)] = static_cast<char>(text.size());
  record.replace(static_cast<size_t>(offset) + 1, text.size(), text);
}

void PutInt32(std::string& record, int offset, int32_t v) {
  for (int i = 0; i < 4; ++i)
    record[static_cast<size_t>(offset) + static_cast<size_t>(i)] =
        static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
}

using test_support::ReadFile;

// The caller's end of the line.
class CallerEnd {
 public:
  explicit CallerEnd(int fd) : fd_(fd) {}
  ~CallerEnd() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Reads until text has arrived; false at the deadline or when the door's
  // side closed.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (received_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      struct pollfd pfd = {fd_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      received_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The door's side has not hung up: no end of stream and no error waits.
  bool StillOpen() {
    struct pollfd pfd = {fd_, POLLIN | POLLRDHUP, 0};
    if (poll(&pfd, 1, 0) == 0) return true;
    if (pfd.revents & (POLLHUP | POLLRDHUP | POLLERR)) return false;
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) received_.append(buf, static_cast<size_t>(n));
    return n > 0;
  }
  const std::string& Received() const { return received_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string received_;
};

class RemoteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program starts with the whole heap, whatever size an earlier test
    // in this process left the arena at.
    pc::dos::ResetHeap(600000);
    pc::dos::ResetExitChain();
    root_ = test_support::MakeTempDir("vireo-serial-remote");
    fs::create_directories(root_ / "BBS" / "DOORS");
    std::string config(kBbsConfigSize, '\0');
    PutText(config, kCfgDoorDirectory, "C:\\BBS\\DOORS");
    config[kCfgPortNumber] = 1;  // COM1 with the library's own resources
    std::string door(kDoorInfoSize, '\0');
    PutText(door, kDiCallerName, "Remote Caller");
    PutText(door, kDiGraphics, "ANS");
    PutInt32(door, kDiTimeAllowance, 3600);
    PutInt32(door, kDiBaudRate, 115200);
    std::ofstream(root_ / "BBS" / ("CONFIG." + std::to_string(kNode)), std::ios::binary) << config;
    std::ofstream(DoorPath(), std::ios::binary) << door;

    setenv("VIREO_DRIVE_C", root_.c_str(), 1);
    setenv("SYSTEM", "C:\\BBS", 1);
    setenv("VIREO_CONSOLE", "none", 1);
  }
  void TearDown() override {
    unsetenv("VIREO_COM1");
    unsetenv("VIREO_CONSOLE");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path DoorPath() const { return root_ / "BBS" / "DOORS" / ("VRDOOR." + std::to_string(kNode)); }
  uint8_t DoorInfoByte(int offset) const {
    const std::string rec = ReadFile(DoorPath());
    return rec.size() == kDoorInfoSize ? static_cast<uint8_t>(rec[static_cast<size_t>(offset)]) : 0xEE;
  }

  // The door program: start-up in the program's order, a greeting, then
  // every key echoed until the caller types "q" or the limit passes (a
  // door that missed the end of its line must not hang the test).
  int RunDoor(std::string& keys, std::chrono::seconds limit) {
    char program[] = "pager1";
    char node[] = "1";
    char* argv[] = {program, node, nullptr};
    return pc::dos::RunProgram(2, argv, [&] {
      StartSerialLibrary();
      DoorStart();
      WriteRawLn(kWelcome);
      const auto deadline = Clock::now() + limit;
      while (Clock::now() < deadline) {
        const uint8_t key = GetKey();
        if (key == 0) continue;
        keys.push_back(static_cast<char>(key));
        if (key == 'q') break;
        WriteRaw(std::string("<") + static_cast<char>(key) + ">");
      }
      WriteRawLn("Goodbye");
      DoorExit();
    });
  }

  fs::path root_;
};

TEST_F(RemoteSessionTest, CallerOnTcpTalksToTheDoorAndHangingUpEndsIt) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  setenv("VIREO_COM1", ("tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);

  std::atomic<bool> sawWelcome{false}, sawEcho{false};
  std::thread caller([&] {
    struct pollfd pfd = {listener, POLLIN, 0};
    if (poll(&pfd, 1, 10000) <= 0) return;
    CallerEnd end(accept(listener, nullptr, nullptr));
    sawWelcome = end.WaitFor(kWelcome, std::chrono::seconds(10));
    end.Send("hi");
    sawEcho = end.WaitFor("<h><i>", std::chrono::seconds(10));
    end.Close();  // the caller hangs up
  });
  std::string keys;
  const int code = RunDoor(keys, std::chrono::seconds(20));
  caller.join();
  close(listener);

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(sawWelcome) << "the door's output reached the caller";
  EXPECT_TRUE(sawEcho) << "the door's answer to the keys reached the caller";
  EXPECT_EQ(keys, "hi") << "the caller's keys reached GetKey, and the session ended on the hang-up";
  EXPECT_EQ(DoorInfoByte(kDiCarrierLostFlag), 1) << "the door exit wrote the carrier-lost flag";
}

TEST_F(RemoteSessionTest, HandedInLineStaysOpenForTheBbsAfterTheDoor) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  CallerEnd caller(sv[0]);
  // The BBS keeps its own descriptor of the connection and carries on with
  // the caller once the door has ended.
  const int bbs = dup(sv[1]);
  ASSERT_GE(bbs, 0);
  setenv("VIREO_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);

  std::atomic<bool> sawWelcome{false};
  std::thread callerThread([&] {
    sawWelcome = caller.WaitFor(kWelcome, std::chrono::seconds(10));
    caller.Send("xq");
  });
  std::string keys;
  const int code = RunDoor(keys, std::chrono::seconds(20));
  callerThread.join();
  close(sv[1]);  // whatever the door left of its descriptor

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(sawWelcome);
  EXPECT_EQ(keys, "xq");
  EXPECT_TRUE(caller.WaitFor("Goodbye", std::chrono::seconds(5))) << "drained before closing";
  EXPECT_EQ(DoorInfoByte(kDiCarrierLostFlag), 0);

  EXPECT_TRUE(caller.StillOpen()) << "the door hung up the caller";
  const std::string back = "Back at the BBS";
  ASSERT_EQ(write(bbs, back.data(), back.size()), static_cast<ssize_t>(back.size()));
  EXPECT_TRUE(caller.WaitFor(back, std::chrono::seconds(5)));
  caller.Send("!");
  char got = 0;
  struct pollfd pfd = {bbs, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  EXPECT_EQ(read(bbs, &got, 1), 1);
  EXPECT_EQ(got, '!');
  close(bbs);
}

}  // namespace
