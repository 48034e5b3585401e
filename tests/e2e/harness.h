// The end-to-end harness: real door programs with the sysop's console on a
// pseudo-terminal and the caller on a real line, and what a person would
// look at afterwards (what the caller saw, the local screen, the files).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/terminal.h"
#include "tests/support/process.h"
#include "tests/support/telnet_peer.h"
#include "tests/support/wait_until.h"

namespace e2e {

using Clock = std::chrono::steady_clock;
using Bytes = std::string;
using namespace std::chrono_literals;

using test_support::kPatience;
using test_support::WaitUntil;

// Keys as an xterm sends them to the sysop's console.
namespace key {
inline const std::string kF1 = "\x1bOP";
inline const std::string kF10 = "\x1b[21~";
inline const std::string kPgUp = "\x1b[5~";
inline const std::string kPgDn = "\x1b[6~";
inline const std::string kUp = "\x1b[A";
inline const std::string kEsc = "\x1b";
inline const std::string kEnter = "\r";
std::string ShiftF(int n);  // Shift-F1 .. Shift-F10
std::string CtrlF(int n);   // Ctrl-F1 .. Ctrl-F10
std::string Alt(char letter);
}  // namespace key

// A node directory made with vireo-node init: CONFIG.<n> at its root (the
// BBS directory C:\), DOORS\VRDOOR.<n>, CAPTURE\ and a page.ini.
struct Node {
  std::string dir;
  int number = 1;
  explicit Node(const std::vector<std::string>& initArgs = {}, int node = 1);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  std::string Path(const std::string& relative) const { return dir + "/" + relative; }
  void WritePageIni(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n") const;
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  std::string DoorInfoPath() const;
  std::string ConfigPath() const;
  std::string CapturePath() const;
  std::vector<uint8_t> DoorInfo() const;
  // The BBS writes a byte vireo-node would not (a flag of 2, say), or a
  // longer file than one record.
  void PatchDoorInfo(int offset, uint8_t value);
  void PadDoorInfo(size_t extraBytes);
  std::string Capture() const;           // the capture file's bytes, empty when none
  std::vector<uint8_t> initialDoorInfo;  // as the BBS wrote it
  std::string initialConfig;
};

int32_t Int32At(const std::vector<uint8_t>& rec, int offset);

// The caller's line. Each kind sets up its end and gives the VIREO_COM1
// value that points the door at it.
class Caller {
 public:
  enum class Kind {
    kTcp,              // the door dials our TCP listener; bytes pass raw
    kTelnet,           // the door dials us and speaks telnet; we agree to binary
    kTelnetNvt,        // as kTelnet, but we refuse binary and end lines CR NUL
    kTelnetServer,     // the door listens (port 0, server=on) and we dial it
    kInheritedTelnet,  // a connected TCP socket handed down as descriptor 3
    kSocketPair,       // a socket pair handed down as descriptor 3, raw
    kPty,              // the door makes a pseudo-terminal; we open its slave
  };
  // A caller with charset kUtf8 has a UTF-8 terminal: the line carries
  // charset=utf8, and what arrives is UTF-8.
  explicit Caller(Kind kind, LineCharset charset = LineCharset::kCp437);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  Kind kind() const { return kind_; }
  LineCharset charset() const { return charset_; }
  static std::string Name(Kind kind);
  std::string LineSetting() const;              // the VIREO_COM1 value
  int InheritedFd() const { return childFd_; }  // becomes descriptor 3 of the door
  // Connects once the door is up: accepts its call, dials its listener or
  // opens the pty slave it names on stderr.
  bool Connect(const std::function<std::string()>& doorStderr, std::chrono::milliseconds limit = kPatience);
  // Keys typed by the caller. A telnet caller outside binary mode sends
  // Enter as CR NUL, as a telnet client does.
  void Send(const Bytes& bytes);
  // A socket pair's caller: waits until the door has read every byte sent,
  // so that the next ones come in a read of their own, as a slow line
  // delivers them. False after the limit, and for other kinds.
  bool WaitRead(std::chrono::milliseconds limit = kPatience);
  // Data bytes received, telnet commands taken out (and CR NUL read as CR).
  Bytes Received();
  size_t ReceivedSize();
  // Waits until the text has arrived, at or after byte position from.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = kPatience, size_t from = 0);
  // Waits until more than size bytes have arrived, or the door closed the
  // line.
  bool WaitForMore(size_t size, std::chrono::milliseconds limit);
  bool WaitForCount(const std::string& text, size_t count, std::chrono::milliseconds limit = kPatience);
  // Hangs up: the line is closed from the caller's side.
  void HangUp();
  bool WaitClosedByDoor(std::chrono::milliseconds limit = kPatience);
  bool ClosedByDoor();
  bool HungUp() const { return hungUp_; }
  bool Connected() const { return reader_.joinable(); }
  // The caller's screen as a BBS terminal renders what arrived.
  std::vector<std::string> Screen();
  std::string ScreenText();
  bool WaitForScreen(const std::function<bool(const std::vector<std::string>&)>& cond,
                     std::chrono::milliseconds limit = kPatience);
  bool IsTelnet() const;

 private:
  std::string BareLineSetting() const;
  void Reader();
  void Feed(const char* data, size_t n);
  void StartTelnet();
  void Write(const char* data, size_t n);
  Kind kind_;
  LineCharset charset_;
  int stopPipe_[2] = {-1, -1};
  int listenFd_ = -1;
  int fd_ = -1;
  int childFd_ = -1;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable arrived_;  // more bytes, or the door closed the line
  Bytes received_;
  bool closedByDoor_ = false;
  bool hungUp_ = false;
  std::thread reader_;
  AnsiTerminal screen_;
  std::unique_ptr<test_support::TelnetPeer> telnet_;
};

struct DoorOptions {
  std::string program = "pager1";
  std::vector<std::string> env;    // NAME=VALUE, set last
  std::vector<std::string> unset;  // names removed from the environment
  Caller* caller = nullptr;        // null: the node runs as its records say
  bool sysopPty = true;            // the local console on a pseudo-terminal
  int ptyRows = 25;
  std::vector<std::string> args;  // empty: the node number
  bool noArgs = false;
  std::string cwd;  // empty: the node directory
};

// A running door program.
class Door {
 public:
  Door(const Node& node, const DoorOptions& opts);
  ~Door();
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // Keys typed at the sysop's keyboard (the bytes an xterm sends).
  void SysopKeys(const std::string& bytes);
  // The sysop's terminal window resized: the pseudo-terminal gets the size
  // (and the door its SIGWINCH), and the terminal that shows it is resized
  // with it and forgets what it showed, so that what it shows afterwards is
  // what the door drew for the new size.
  void ResizeTerminal(int rows, int cols);
  // While held, nothing reads what the door draws on its terminal, as with
  // a terminal that has stopped taking output: the door's writes there
  // block once the pseudo-terminal's buffer is full.
  void HoldTerminal(bool held);
  // Waits for the door to end; -1 when it did not within the limit (it is
  // then killed).
  int Wait(std::chrono::milliseconds limit = kPatience);
  bool Running();
  int ExitCode() const { return exitCode_; }
  std::string Stderr();
  // The sysop's terminal while the door runs, as the pseudo-terminal shows it.
  std::vector<std::string> Console();
  // True once everything the door wrote to its terminal has been read (the
  // door has ended and closed it).
  bool WaitTerminalClosed(std::chrono::milliseconds limit = kPatience);
  // The sysop's terminal itself, once it is closed (nothing writes to it).
  const AnsiTerminal& ClosedTerminal() const { return *console_; }
  bool WaitForConsole(const std::string& text, std::chrono::milliseconds limit = kPatience);
  // The local screen as the door left it (VIREO_SCREEN_DUMP).
  ScreenDump Dump();
  pid_t Pid() const { return process_->Pid(); }

 private:
  void DrainPty();
  std::unique_ptr<test_support::Process> process_;
  std::thread ptyReader_;
  std::mutex m_;
  std::unique_ptr<AnsiTerminal> console_;
  bool ptyClosed_ = false;
  bool held_ = false;
  std::condition_variable released_;
  std::string dumpPath_, errPath_;
  int exitCode_ = -1;
  bool done_ = false;
};

inline void PrintTo(Caller::Kind k, std::ostream* os) { *os << Caller::Name(k); }

std::string Program(const std::string& name);  // path of a built program
// Takes the programs from dir/pager and dir/bin instead of the build tree
// (for a run as a user who cannot reach the build tree).
void UseProgramsFrom(const std::string& dir);
std::string ReadFileOf(const std::string& path);  // empty when there is none
std::string VireoNode();

}  // namespace e2e
