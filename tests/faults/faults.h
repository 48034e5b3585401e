// What the fault tests add to the end-to-end harness: a raw caller that
// speaks whatever bytes a test gives it (telnet commands included) and can
// stop reading, the memory a running door holds, the state of the sysop's
// terminal, and a door run without root's right to ignore permissions.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/e2e/harness.h"

namespace faults {

using namespace std::chrono_literals;

// A caller on TCP, listening on loopback for the door to dial it. Bytes go
// out exactly as given; nothing is decoded.
class RawPeer {
 public:
  RawPeer();
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // The VIREO_COM1 value: tcp:127.0.0.1:PORT, or telnet:... for a door
  // that speaks telnet on the line.
  std::string Setting(bool telnet) const;
  bool Accept(std::chrono::milliseconds limit = e2e::kPatience);
  // Reads what the door sends, on a thread of its own, until the door
  // closes the line. A peer that never calls it never reads.
  void StartReading();
  std::string Received();
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = e2e::kPatience);
  // The whole of bytes, waiting for room; false when the line went away.
  bool Send(const std::string& bytes);
  // As much of bytes as the line takes now, without waiting.
  size_t SendSome(const std::string& bytes);
  // Waits up to ms for the line to take more.
  void WaitForRoom(int ms);
  bool ClosedByDoor();
  bool WaitClosedByDoor(std::chrono::milliseconds limit = e2e::kPatience);
  void HangUp();

 private:
  int listenFd_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::mutex m_;
  std::string received_;
  bool closed_ = false;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Sends bytes at full speed on a thread until stopped or the line goes;
// counts what the line took.
class Flood {
 public:
  Flood(RawPeer& peer, std::string chunk);
  ~Flood();
  void Stop();
  size_t Sent() const { return sent_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// Resident memory of a process in KiB; -1 when it is gone.
long RssKiB(pid_t pid);

// The terminal a running process has as its standard input, as a path
// ("/dev/pts/N"); empty when it has none.
std::string TerminalOf(pid_t pid);
// Whether that terminal is in the line mode a shell expects (canonical
// input with echo), as a program that gives it back must leave it.
bool TerminalInLineMode(const std::string& path);

// Runs body in a child process as the user nobody, so that permissions
// count as they do for a sysop's door; body's result (empty for success,
// else what went wrong) comes back to the caller. The programs body starts
// (e2e::Program, e2e::VireoNode) and the nodes it makes (TMPDIR) are in a
// directory of the run's own that nobody can reach, wherever the checkout
// and the build tree lie.
std::string AsNobody(const std::function<std::string()>& body);

// Makes every file and directory of the tree belong to nobody.
void GiveToNobody(const std::string& path);

// Entries of a host directory whose names start with prefix.
int CountEntries(const std::string& dir, const std::string& prefix);

}  // namespace faults
