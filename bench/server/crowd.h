// Many telnet callers of the door server at once from one thread: each a
// non-blocking loopback connection from an address of its own (127.1.x.y,
// as callers from the world come from many), answering the server's
// negotiation as a BBS terminal's client does (telnet_client.h), every
// data byte kept with the times that matter. Nothing runs behind the
// benchmark's back: the callers move only while Pump runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/server/telnet_client.h"

namespace bench {

struct Call {
  std::string from;        // the caller's address
  double dialAt = 0;       // connect() called
  double firstDataAt = 0;  // the first data byte: after the negotiation, the door's
  double lastDataAt = 0;   // the last data byte so far
  double closedAt = 0;     // the server closed the connection (0: not yet)
  std::string data;        // every data byte received
  std::string error;       // why the connection failed, if it did
  bool hungUp = false;     // by us
  int fd = -1;
  TelnetClient telnet;
  std::string out;  // ours, not yet sent
  bool connecting = true;
  uint32_t watched = 0;
};

class Crowd {
 public:
  // Callers numbered from first on (their addresses).
  Crowd(int port, size_t first);
  ~Crowd();
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // A new caller from 127.1.(n / 250).(n % 250 + 1), n its number; its
  // index here.
  size_t Dial();
  Call& operator[](size_t i) { return *calls_[i]; }
  size_t Size() const { return calls_.size(); }
  // Keys from the caller (IAC doubled).
  void Type(size_t i, const std::string& keys);
  // The caller closes the connection.
  void HangUp(size_t i);
  // Moves every caller on for at most timeout seconds, returning sooner
  // once something happened.
  void Pump(double timeout);
  // Pumps until done() holds; false when limit seconds passed first.
  bool PumpUntil(const std::function<bool()>& done, double limit);
  // The callers whose data holds text.
  size_t Holding(const std::string& text) const;

 private:
  void Watch(Call& c, size_t i);
  void Readable(Call& c);
  void Flush(Call& c);

  int port_;
  size_t first_;
  int epoll_ = -1;
  std::vector<std::unique_ptr<Call>> calls_;
};

}  // namespace bench
