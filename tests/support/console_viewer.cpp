/*
 * Plays the viewer's end of a door's console over a Unix socket. A reader thread takes in one
 * message at a time and turns it into text: the screen is replaced by each frame, while events and
 * states pile up. The test's thread reads that text under the same mutex, or sleeps on the
 * condition variable that the reader signals after each message. Keys go straight out on the
 * socket without the lock.
 */
#include "tests/support/console_viewer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/remote/protocol.h"

namespace test_support {

using pc::remote::kColumns;
using pc::remote::kEnded;
using pc::remote::kEvent;
using pc::remote::kFrame;
using pc::remote::kFrameHeader;
using pc::remote::kInfo;
using pc::remote::kKey;
using pc::remote::kState;

// Without a connection no reader runs and gone_ stays false, so the waits last their full limit.
ConsoleViewer::ConsoleViewer(const std::string& path) {
  connected_ = Connect(path);
  if (connected_) reader_ = std::thread([this] { Read(); });
}

ConsoleViewer::~ConsoleViewer() {
  // shutdown wakes a reader blocked in recv. The descriptor is closed only after the join, so the
  // reader cannot use a number that has been given to another file.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
}

bool ConsoleViewer::Connect(const std::string& path) {
  // SOCK_SEQPACKET keeps message boundaries, so one recv yields one message with its type in the
  // first byte.
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  struct sockaddr_un a {};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void ConsoleViewer::Key(uint8_t ch, uint8_t scan) {
  uint8_t m[3] = {kKey, ch, scan};
  // With MSG_NOSIGNAL a door that has closed its end makes send fail instead of killing the test
  // with SIGPIPE.
  send(fd_, m, 3, MSG_NOSIGNAL);
}

void ConsoleViewer::Key(uint8_t ch, uint8_t scan, uint8_t source) {
  uint8_t m[4] = {kKey, ch, scan, source};
  send(fd_, m, 4, MSG_NOSIGNAL);
}

void ConsoleViewer::Type(const std::string& s) {
  for (char c : s) Key(static_cast<uint8_t>(c), 0);
}

std::string ConsoleViewer::Screen() {
  std::lock_guard<std::mutex> g(m_);
  return screen_;
}

bool ConsoleViewer::WaitScreen(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(m_);
  return changed_.wait_for(g, limit, [&] { return !screen_.empty() || gone_; }) && !screen_.empty();
}

bool ConsoleViewer::Shows(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(m_);
  // Each row ends in a newline, so text that runs over two rows is not found.
  return changed_.wait_for(g, limit, [&] { return screen_.find(text) != std::string::npos; });
}

uint8_t ConsoleViewer::Char(int row, int col) {
  std::lock_guard<std::mutex> g(m_);
  // Row 2, column 1 gives index kColumns. A row or column of 0 may wrap to a huge index, but the
  // range checks come before its use.
  const size_t i = static_cast<size_t>(row - 1) * kColumns + static_cast<size_t>(col - 1);
  return row >= 1 && col >= 1 && col <= kColumns && i < chars_.size() ? chars_[i] : 0;
}

std::string ConsoleViewer::States() {
  std::lock_guard<std::mutex> g(m_);
  return states_;
}

bool ConsoleViewer::WaitState(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(m_);
  // states_ is not cleared, so a message that came before this call counts too.
  return changed_.wait_for(g, limit, [&] { return states_.find(text) != std::string::npos; });
}

std::string ConsoleViewer::Events() {
  std::lock_guard<std::mutex> g(m_);
  return events_;
}

bool ConsoleViewer::WaitEvent(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(m_);
  return changed_.wait_for(g, limit, [&] { return events_.find(text) != std::string::npos; });
}

bool ConsoleViewer::Ended() {
  std::lock_guard<std::mutex> g(m_);
  return ended_;
}

bool ConsoleViewer::Closed() {
  std::lock_guard<std::mutex> g(m_);
  return gone_;
}

bool ConsoleViewer::WaitEnded(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(m_);
  return changed_.wait_for(g, limit, [&] { return ended_ || gone_; }) && ended_;
}

int ConsoleViewer::ExitCode() {
  std::lock_guard<std::mutex> g(m_);
  return exitCode_;
}

void ConsoleViewer::Read() {
  std::vector<uint8_t> buf(16384);
  for (;;) {
    ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    std::lock_guard<std::mutex> g(m_);
    if (buf[0] == kFrame && n >= kFrameHeader) {
      int rows = buf[1];
      std::string s;
      chars_.clear();
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
          size_t i = static_cast<size_t>(kFrameHeader) + 2 * static_cast<size_t>(r * kColumns + c);
          // A frame cut short leaves its remaining rows empty and chars_ shorter, and Char gives 0
          // for those cells.
          if (static_cast<ssize_t>(i) >= n) break;
          uint8_t ch = buf[i];
          chars_.push_back(ch);
          s += (ch >= 32 && ch < 127) ? static_cast<char>(ch) : ' ';
        }
        s += '\n';
      }
      screen_ = s;
    } else if (buf[0] == kEvent) {
      events_.append(reinterpret_cast<char*>(buf.data()) + 1, static_cast<size_t>(n - 1));
      events_ += '\n';
    } else if (buf[0] == kInfo || buf[0] == kState) {
      states_ += static_cast<char>(buf[0]);
      states_ += ' ';
      for (ssize_t i = 1; i < n; ++i)
        states_ += buf[static_cast<size_t>(i)] ? static_cast<char>(buf[static_cast<size_t>(i)]) : ' ';
      states_ += '\n';
    } else if (buf[0] == kEnded) {
      ended_ = true;
      if (n >= 5) {
        uint32_t code = 0;
        // Lowest byte first: 01 02 00 00 is 513, and ff ff ff ff becomes -1.
        for (int i = 0; i < 4; ++i) code |= static_cast<uint32_t>(buf[1 + static_cast<size_t>(i)]) << (8 * i);
        exitCode_ = static_cast<int>(code);
      }
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> g(m_);
  // Set under the lock, so a waiter cannot miss it between its check and its sleep.
  gone_ = true;
  changed_.notify_all();
}

}  // namespace test_support
