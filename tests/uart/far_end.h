// Lines whose far end the test holds: a loopback TCP listener, a socket
// pair, the slave of the UART's pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "tests/uart/uart_rig.h"

namespace uart_test {

// A UART on a line with a far end the test holds.
struct Connected {
  Port port;
  int far = -1;
};

inline Connected OverTcp(const std::string& kind, const std::string& options) {
  Listener l;
  Connected c;
  c.port = MakePort(kind + ":127.0.0.1:" + std::to_string(l.port()) + options);
  c.far = l.Accept();
  return c;
}

inline Connected OverSocketPair(const std::string& options) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  Connected c;
  c.port = MakePort("fd:" + std::to_string(sv[0]) + options);
  c.far = sv[1];
  return c;
}

// The UART waits for its caller, so it is built on a thread while the test
// opens the slave it names.
inline Connected OverPty(const std::string& options) {
  std::mutex m;
  std::string announced;
  Connected c;
  std::thread maker([&] {
    c.port = MakePort("pty" + options, [&](const std::string& text) {
      std::lock_guard<std::mutex> g(m);
      announced = text;
    });
  });
  std::string name;
  const bool named = WaitUntil([&] {
    std::lock_guard<std::mutex> g(m);
    name = announced;
    return !name.empty();
  });
  if (named && name.rfind("COM1: /dev/pts/", 0) == 0) {
    c.far = open(name.substr(6).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    tcgetattr(c.far, &t);
    cfmakeraw(&t);
    tcsetattr(c.far, TCSANOW, &t);
  }
  maker.join();
  EXPECT_TRUE(named && c.far >= 0) << "announced: " << name;
  return c;
}

}  // namespace uart_test
