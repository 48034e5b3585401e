// What every fuzz target of the door shares: a headless machine on the
// manual clock, a BBS on drive C: in a private temporary directory, a door
// session set up from a few flag bits, and a caller line and keyboard that
// play a script taken from the fuzzer's input.
//
// The script is fed from the machine's own poll points (key test, tick
// read, delay), as a real line and keyboard would deliver between two polls.
// An empty poll moves the clock one tick on, so every wait of the door comes
// to its end: when the script runs out the caller hangs up (or, in a local
// session, the sysop presses Alt-X), and the door ends through its exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/dos/dos.h"

namespace fuzz {

// A broken expectation is a crash for libFuzzer, with the reason printed.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// Reads the fuzzer's bytes from the front; a read past the end gives 0.
struct Input {
  const uint8_t* p = nullptr;
  size_t n = 0;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  // Up to max bytes off the front.
  std::string Bytes(size_t max) {
    size_t k = n < max ? n : max;
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
};

// Host directory that drive C: maps to; holds DOORS\ and CAP\.
const std::string& BbsRoot();

// Powers the headless machine on once per process (screen, BIOS, console,
// video writer, the BBS directory). Every target calls it first.
void PowerOnOnce();

struct SessionSetup {
  bool ansi = true;
  bool statusBar = false;
  bool local = false;
  bool capture = false;
  bool colourLock = false;
  uint8_t outCol = 1;  // the output cursor, kept inside the screen
  uint8_t outRow = 1;
};

// Takes the flag bits of one byte (and two cursor bytes) off the input.
SessionSetup SetupFrom(Input& in);

// A fresh session: zeroed records naming C:\DOORS and C:\CAP, an hour of
// the caller's time, the session values as start-up leaves them, the fake
// port in the operation table (none in a local session), the capture file
// opened anew when asked for, the status bar drawn when shown.
void StartSession(const SessionSetup& s);

// Sets sysop macro k (1 to 20) in the configuration record.
void SetMacro(int k, const std::string& text);

// The script, two bytes an event: (kind, value). Kinds by value mod 8:
// 0-2 the caller sends value; 3 the sysop types character value; 4 the
// sysop presses the extended key with scan code value; 5 value ticks pass in
// silence; 6 the caller sends ESC and value; 7 the caller hangs up. With
// callerOnly, the sysop's kinds become caller bytes too.
void Script(Input events, bool callerOnly);

// Runs body as the door's foreground; the exit code when it ended the
// program (Halt), nothing when it returned.
template <typename F>
std::optional<int> Run(F body) {
  try {
    body();
  } catch (const pc::dos::HaltRequest& h) {
    return h.code;
  }
  return std::nullopt;
}

// Ends the session after a target's body: closes a capture file a run left
// open and forgets the script.
void EndSession(bool doorExitRan);

// Bytes the caller received (the first 64 KiB of them) and their count.
const std::string& Sent();
size_t SentCount();

// The door information file as the exit wrote it; empty when missing.
std::string DoorInfoFile();
std::string ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::string& data);

}  // namespace fuzz
