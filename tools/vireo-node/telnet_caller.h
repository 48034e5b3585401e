// The BBS's side of a telnet caller: listen, answer one caller, negotiate
// the session, talk to them before and after the door.
#pragma once

#include <string>

#include "platform/posix/fd.h"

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
  int Fd() const { return fd_.get(); }
  bool Connected() const { return fd_.valid() && !hungUp_; }

  // libtelnet's event callback.
  void OnEvent(int type, const char* data, size_t size);

 private:
  pc::posix::Fd listen_;
  pc::posix::Fd fd_;
  bool hungUp_ = false;
  bool gotData_ = false;
  telnet_t* telnet_ = nullptr;
};

}  // namespace vnode
