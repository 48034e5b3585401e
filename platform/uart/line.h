// A UART's line back end: what is on the other side of the chip's pins. One
// interface for every kind of line (nothing attached, descriptors, sockets,
// pseudo-terminals, serial devices); the UART's worker thread is the only
// caller once the line is open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/uart/chip.h"

namespace pc::uart {

class Line {
 public:
  // What the worker waits on in poll(): readable input, room for output
  // (asked only while output is waiting), a descriptor of the line's own
  // (modem events, a caller arriving), and a period for lines whose modem
  // inputs must be polled.
  struct WaitSet {
    int readFd = -1;
    int writeFd = -1;
    int watchFd = -1;
    int periodMs = -1;
  };

  virtual ~Line() = default;

  // Opens the line: connects, listens, opens the device. Returns what went
  // wrong, or an empty string.
  virtual std::string Open() = 0;
  // For lines that wait for a caller (a listening socket, a pseudo-terminal
  // nobody has opened yet): blocks until one is there.
  virtual std::string WaitForCaller() { return {}; }

  virtual WaitSet Wait() const = 0;
  // Takes what has arrived (called when readFd is readable or hung up).
  virtual void Read(std::vector<RxByte>& out) = 0;
  // Sends what the line takes now without blocking; returns how many bytes
  // of data it took. Called with n = 0 to push out bytes of the line's own.
  // The worker offers a batch at a time: every byte whose time has come (a
  // paced line about 20 ms of characters, one without pacing up to 4 KB),
  // and everything sent so far before it calls SetPins. Taking part of it
  // is normal; the rest is offered again once writeFd has room.
  virtual size_t Write(const uint8_t* data, size_t n) = 0;
  // True while the line has bytes of its own to send (protocol replies).
  virtual bool HasOwnOutput() const { return false; }
  // watchFd was readable or the period passed.
  virtual void Watch() {}

  // MSR input bits: CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80.
  virtual uint8_t ModemInputs() const = 0;
  // The chip's outputs changed (DTR, RTS, break, rate and framing).
  virtual void SetPins(const LinePins& pins) = 0;

  virtual void Close() = 0;

  // The caller's address ("192.0.2.7:50312") for a line that has one, once
  // it is open and has its caller; empty otherwise.
  virtual std::string PeerAddress() const { return {}; }
};

}  // namespace pc::uart
