// A sysop's viewer of a door's published console (VIREO_CONSOLE=socket:PATH),
// speaking its packets: it keeps the last screen the door sent, the events
// it announced and whether it has ended, and types keys at the door's
// keyboard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class ConsoleViewer {
 public:
  // Connects once; Connected() tells whether it did.
  explicit ConsoleViewer(const std::string& path);
  ~ConsoleViewer();
  ConsoleViewer(const ConsoleViewer&) = delete;
  ConsoleViewer& operator=(const ConsoleViewer&) = delete;

  bool Connected() const { return connected_; }
  // A key as the BIOS reports it: a character and a scan code (0 and the
  // scan code for an extended key).
  void Key(uint8_t ch, uint8_t scan);
  // ... typed where source says (pc::remote::kSourceWeb, ...).
  void Key(uint8_t ch, uint8_t scan, uint8_t source);
  void Type(const std::string& s);  // plain characters, scan code 0

  // The last screen, one line per row, printable ASCII (others as blanks).
  std::string Screen();
  // Waits for the first screen: the door has taken the viewer in. False
  // when the door closed the socket without one.
  bool WaitScreen(std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool Shows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The character (code page 437) of a cell of the last screen, 1-based; 0
  // outside it.
  uint8_t Char(int row, int col);
  // The events, one a line ("page NODE OPERATOR HANDLE").
  std::string Events();
  bool WaitEvent(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The session and state messages ('I', 'S'), one a line: the type, then
  // each field after a blank ("S event=chat-begun at=1700000000000").
  std::string States();
  bool WaitState(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool Ended();
  bool Closed();  // the door closed the connection
  bool WaitEnded(std::chrono::milliseconds limit = std::chrono::seconds(10));
  int ExitCode();  // as the door announced it; -1 before it has

 private:
  bool Connect(const std::string& path);
  void Read();
  int fd_ = -1;
  bool connected_ = false;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable changed_;
  std::string screen_, events_, states_;
  std::vector<uint8_t> chars_;  // the last screen's characters, row by row
  bool ended_ = false;
  bool gone_ = false;  // the socket closed
  int exitCode_ = -1;
};

}  // namespace test_support
