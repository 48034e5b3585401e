// A caller's terminal at the far end of a line: libvterm draws what arrives
// (as UTF-8, or as a BBS terminal's code page 437) and, unless it is one
// that never answers, sends back what the terminal answers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <vterm.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen/screen.h"
#include "tests/support/screen_rows_vterm.h"
#include "tests/uart/helpers.h"

namespace uart_test {

class TerminalPeer {
 public:
  enum class Shows { kUtf8, kCp437 };

  // before: what the BBS left on the screen before the door started.
  TerminalPeer(int fd, Shows shows, bool answers, const std::string& before)
      : fd_(fd), shows_(shows), answers_(answers) {
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    Draw(before);
    if (pipe2(stop_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
    reader_ = std::thread([this] { Run(); });
  }
  ~TerminalPeer() {
    char b = 1;
    (void)!write(stop_[1], &b, 1);
    reader_.join();
    close(stop_[0]);
    close(stop_[1]);
    vterm_free(vt_);
  }

  void Type(const std::string& keys) { WriteAll(fd_, keys.data(), keys.size()); }

  std::vector<std::string> Rows() {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) rows.push_back(test_support::VTermRow(screen_, r));
    return rows;
  }
  std::pair<int, int> Cursor() {
    std::lock_guard<std::mutex> g(m_);
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row + 1, p.col + 1};
  }
  std::string Received() {
    std::lock_guard<std::mutex> g(m_);
    return received_;
  }

 private:
  // Caller holds m_ or no other thread runs yet.
  void Draw(const std::string& bytes) {
    std::string utf8;
    for (unsigned char b : bytes)
      utf8 += shows_ == Shows::kCp437 && b >= 0x80 ? pc::screen::Cp437ToUtf8(b) : std::string(1, static_cast<char>(b));
    vterm_input_write(vt_, utf8.data(), utf8.size());
  }

  void Run() {
    char buf[4096];
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      std::string answer;
      {
        std::lock_guard<std::mutex> g(m_);
        received_.append(buf, static_cast<size_t>(n));
        Draw(std::string(buf, static_cast<size_t>(n)));
        char out[256];
        for (size_t got; (got = vterm_output_read(vt_, out, sizeof out)) > 0;) answer.append(out, got);
      }
      if (answers_ && !answer.empty()) WriteAll(fd_, answer.data(), answer.size());
    }
  }

  int fd_;
  Shows shows_;
  bool answers_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int stop_[2] = {-1, -1};
  std::mutex m_;
  std::string received_;
  std::thread reader_;
};

}  // namespace uart_test
