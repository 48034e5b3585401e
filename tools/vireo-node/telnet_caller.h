// The BBS's side of a telnet caller: listen, answer one caller, negotiate
// the session, talk to them before and after the door.
#pragma once

#include <string>

struct telnet_t;

namespace vnode {

class TelnetCaller {
 public:
  TelnetCaller() = default;
  ~TelnetCaller();
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  // HOST:PORT or PORT; an empty host means loopback. Prints the address it
  // listens on (the real port when 0 was asked for).
  bool Listen(const std::string& where, std::string& error);
  bool Accept(std::string& error);
  void Send(const std::string& text);
  // Waits until the caller types something or hangs up, at most seconds.
  void WaitForKeyOrHangup(int seconds);
  void Close();
  int Fd() const { return fd_; }
  bool Connected() const { return fd_ >= 0 && !hungUp_; }

  // libtelnet's event callback.
  void OnEvent(int type, const char* data, size_t size);

 private:
  int listenFd_ = -1;
  int fd_ = -1;
  bool hungUp_ = false;
  bool gotData_ = false;
  telnet_t* telnet_ = nullptr;
};

}  // namespace vnode
