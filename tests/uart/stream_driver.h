// A small interrupt-driven driver for the UART tests that move streams: on
// IRQ 4 it sends a pattern of a given length from THRE interrupts (and, on
// a modem-status change, the next byte as soon as THR is free), checks what
// it receives against the same pattern, and notes how many bytes had come
// when the carrier fell. Test code; it reaches the UART only through
// the bus, the vector table and the interrupt flag.
#pragma once

#include <atomic>
#include <string>

#include "tests/uart/uart_rig.h"

namespace uart_test {

inline uint8_t StreamByte(size_t i) { return static_cast<uint8_t>((i * 41 + i / 251) & 0xFF); }

inline std::string StreamBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(StreamByte(i));
  return s;
}

struct StreamDriver {
  static inline uint16_t base = 0x3F8;
  static inline size_t toSend = 0;
  static inline std::atomic<size_t> sent{0};
  static inline std::atomic<size_t> received{0};
  static inline std::atomic<bool> wrong{false};
  static inline std::atomic<long> receivedAtCarrierLoss{-1};

  // Programs the port at 115200 8N1 (or the rate of another divisor) with
  // DTR, RTS and OUT2, the received data and modem status interrupts on, and
  // unmasks IRQ 4; with send, THRE too, whose first interrupt comes at once.
  static void Install(const Port& p, size_t n, bool send, uint8_t divisor = 1) {
    base = p.base;
    toSend = n;
    sent = 0;
    received = 0;
    wrong = false;
    receivedAtCarrierLoss = -1;
    pc::machine::CriticalSection cs;
    pc::machine::SetVector(0x0C, &Handler);
    p.W(kLcr, 0x80);
    p.W(kDll, divisor);
    p.W(kDlm, 0);
    p.W(kLcr, 0x03);
    p.W(kMcr, kMcrOut2 | kMcrDtr | kMcrRts);
    p.R(kMsr);
    p.W(kIer, send ? 0x0B : 0x09);
    pc::machine::Out(0x21, pc::machine::In(0x21) & ~0x10);
  }

  static void Remove(const Port& p) {
    pc::machine::CriticalSection cs;
    p.W(kIer, 0);
    pc::machine::Out(0x21, pc::machine::In(0x21) | 0x10);
  }

  static void Handler() {
    using pc::machine::In;
    using pc::machine::Out;
    for (;;) {
      const uint8_t iir = In(base + 2);
      if (iir & 1) break;
      switch (iir & 0x0E) {
        case 0x04: {
          const size_t at = received.load();
          if (In(base) != StreamByte(at)) wrong = true;
          received.store(at + 1);
          break;
        }
        case 0x02: {
          const size_t at = sent.load();
          if (at < toSend) {
            Out(base, StreamByte(at));
            sent.store(at + 1);
          } else {
            Out(base + 1, 0x09);
          }
          break;
        }
        case 0x00: {
          if (!(In(base + 6) & kMsrDcd) && receivedAtCarrierLoss.load() < 0)
            receivedAtCarrierLoss = static_cast<long>(received.load());
          // As a driver restarts its output after a modem-status change: it
          // waits for the holding register, however busy the transmitter is.
          const size_t at = sent.load();
          if (at < toSend) {
            while (!(In(base + 5) & kLsrThre)) {
            }
            Out(base, StreamByte(at));
            sent.store(at + 1);
          }
          break;
        }
        default: In(base + 5); break;
      }
    }
    Out(0x20, 0x20);
  }
};

}  // namespace uart_test
