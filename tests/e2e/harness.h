// The end-to-end harness: real door programs with the sysop's console on a
// pseudo-terminal and the caller on a real line, and the checks a person
// would make afterwards (what the caller saw, the local screen, the files).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;
using Bytes = std::string;

// Keys as a terminal sends them.
namespace key {
inline const char* F1 = "\x1bOP";
inline const char* F10 = "\x1b[21~";
inline const char* ShiftF1 = "\x1b[1;2P";
inline const char* CtrlF1 = "\x1b[1;5P";
inline const char* PgUp = "\x1b[5~";
inline const char* PgDn = "\x1b[6~";
inline const char* Esc = "\x1b";
std::string Alt(char letter);
}  // namespace key

// Polls cond until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// A node directory made with vireo-node init.
struct Node {
  std::string dir;
  int number = 1;
  explicit Node(const std::vector<std::string>& initArgs = {}, int node = 1);
  ~Node();
  void WritePageIni(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n") const;
  std::vector<uint8_t> DoorInfo() const;
  std::vector<uint8_t> DoorInfoAtStart() const { return initialDoorInfo; }
  std::string Capture() const;  // the capture file's bytes, empty when none
  std::string DoorInfoPath() const;
  std::vector<uint8_t> initialDoorInfo;
};

int32_t Int32At(const std::vector<uint8_t>& rec, int offset);

// The caller's line. Each kind starts a listener or makes the descriptor and
// gives the VIREO_COM1 value that points the door at it.
class Caller {
 public:
  enum class Kind { kTcp, kTelnet, kSocketPair, kPty };
  explicit Caller(Kind kind);
  ~Caller();
  std::string LineSetting() const;  // the VIREO_COM1 value
  int InheritedFd() const { return childFd_; }  // for kSocketPair: becomes fd 3
  // Connects the caller once the door is up (accepts, or opens the pty slave
  // named on the door's stderr).
  bool Connect(const std::function<std::string()>& doorStderr, std::chrono::milliseconds limit);
  void Send(const Bytes& bytes);
  Bytes Received();
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit);
  void HangUp();
  bool StillConnected();  // the door has not closed its end
  // The caller's screen as a real terminal emulator renders what arrived.
  std::string ScreenRow(int row);  // 1-based, trailing blanks removed, UTF-8
  std::string ScreenText();        // all rows joined with \n

 private:
  void Reader();
  void Feed(const char* data, size_t n);
  Kind kind_;
  int listenFd_ = -1;
  int fd_ = -1;
  int childFd_ = -1;
  int port_ = 0;
  std::mutex m_;
  Bytes received_;
  bool closedByDoor_ = false;
  std::thread reader_;
  struct Vt;
  std::unique_ptr<Vt> vt_;
  struct Telnet;
  std::unique_ptr<Telnet> telnet_;
};

struct DoorOptions {
  std::string program = "pager1";
  std::vector<std::string> env;  // NAME=VALUE
  Caller* caller = nullptr;      // null: the node runs as set in its records
  bool sysopPty = true;          // the local console on a pseudo-terminal
  std::vector<std::string> args; // empty: the node number
  bool noArgs = false;
};

// A running door program.
class Door {
 public:
  Door(const Node& node, const DoorOptions& opts);
  ~Door();
  void SysopKeys(const std::string& bytes);
  // Waits for the door to end; -1 when it did not within the limit (it is
  // then killed).
  int Wait(std::chrono::milliseconds limit);
  bool Running();
  std::string Stderr();
  std::string ScreenDump();  // the local screen as the door left it
  std::string DumpRow(int row);
  std::string DumpAttrRow(int row, int rows = 25);  // 160 hex digits
  pid_t Pid() const { return pid_; }

 private:
  void DrainPty();
  pid_t pid_ = -1;
  int ptyMaster_ = -1;
  std::thread ptyReader_;
  std::string dumpPath_, errPath_;
  int exitCode_ = -1;
  bool done_ = false;
};

std::string Program(const std::string& name);  // path of a built program
std::string VireoNode();

}  // namespace e2e
