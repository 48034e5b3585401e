// The door server's side of an RLogin caller's first moments (RFC 1282):
// the client's greeting (a zero byte, then the client's user name, the
// server's user name and the terminal type and speed, each ending in a
// zero byte), our zero byte that accepts it, and the window size the client
// sends once asked for it with urgent data. After that the door takes the
// socket; the window-size escapes the client sends when its window changes
// are taken out of the stream there (the door's rlogin=on).
//
// Pure, as TelnetHandshake is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vireo-node/server/caller.h"
#include "tools/vireo-node/server/telnet_handshake.h"

namespace vnode::server {

// How long the window size may take to come once asked for.
constexpr std::chrono::milliseconds kWindowSizeBound{1000};

class RloginHandshake {
 public:
  // doors: the programs the server user may choose (--door), the first the
  // one a caller gets who names none of them.
  RloginHandshake(std::vector<std::string> doors);

  // What is to be sent now (in band); taken.
  std::string TakeOutput() { return std::move(out_); }
  // Whether the window size is to be asked for now, with the urgent byte
  // 0x80; asked once.
  bool TakeWindowRequest();
  void Feed(const uint8_t* data, size_t n, Clock::time_point now);
  void Tick(Clock::time_point now);
  Clock::time_point Deadline() const;

  bool Done() const { return phase_ == Phase::kDone; }
  // Why the greeting was refused; the client has been told (a byte 1 and
  // the reason, as rlogind does).
  bool Failed() const { return phase_ == Phase::kFailed; }
  const std::string& failure() const { return failure_; }
  // Once the greeting is read: the name (the client's user), the door (the
  // server's user when it names one of the doors), terminal and speed; the
  // window's size once it came.
  const Caller& Result() const { return caller_; }
  // The greeting has been read and accepted (Done may still wait for the
  // window size).
  bool Greeted() const { return phase_ == Phase::kWindow || phase_ == Phase::kDone; }

 private:
  enum class Phase { kGreeting, kWindow, kDone, kFailed };
  void Greeting();
  void Refuse(const std::string& why);
  void Window(const uint8_t* data, size_t n);

  std::vector<std::string> doors_;
  Phase phase_ = Phase::kGreeting;
  std::string out_;
  std::string greeting_;  // what came of it so far
  bool askWindow_ = false;
  Clock::time_point windowBound_{};
  std::string window_;  // the escape, as it comes
  Caller caller_;
  std::string failure_;
};

}  // namespace vnode::server
