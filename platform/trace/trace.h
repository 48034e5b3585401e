// What the machine does, as it does it: VIREO_TRACE=CATEGORIES[:FILE] writes
// one line for each register access, interrupt, line read or write and
// console key of the categories asked for, with the machine time, to
// stderr or to FILE. Off unless asked; then each watched path pays one
// relaxed load (On) and nothing else.
//
//   uart     a UART register read or written through the bus, by name
//   bus      any other port access (every one, UART's included, without uart)
//   pic      an IRQ line raised or lowered, an interrupt delivered, an EOI
//   line     the bytes a UART takes from its line and gives it
//   console  a key put in the keyboard buffer, a key the program takes
//   all      every one of them
//
// A trace holds what the caller types: FILE is made readable by its owner
// only, and nothing is traced unless VIREO_TRACE says so.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::trace {

enum Category : uint32_t {
  kUart = 1u << 0,
  kBus = 1u << 1,
  kPic = 1u << 2,
  kLine = 1u << 3,
  kConsole = 1u << 4,
  kAll = kUart | kBus | kPic | kLine | kConsole,
};

// The categories traced now; 0 when tracing is off.
extern constinit std::atomic<uint32_t> gOn;

// Whether any of the categories is traced: the one cost a watched path pays.
inline bool On(uint32_t categories) { return (gOn.load(std::memory_order_relaxed) & categories) != 0; }

// VIREO_TRACE's value: categories separated by commas ("all" for every
// one), and after a colon the file to write to (stderr without). Strict:
// an empty category, an unknown one, or an empty file name is refused.
struct Setting {
  uint32_t categories = 0;
  std::string file;  // empty: stderr
};
// False, with what is wrong in error, when the text is not such a value.
bool Parse(std::string_view text, Setting& out, std::string& error);

// Starts tracing as VIREO_TRACE says (nothing when it is not set). Returns
// the one line for the sysop when the value is refused or the file cannot
// be opened; tracing then stays off and the program goes on.
std::string StartFromEnvironment();
// Starts tracing as the text says (Parse), replacing any trace before.
std::string Start(std::string_view text);
// Stops tracing and closes the file (tests). Call with the traced paths
// quiet.
void Stop();

// Writes one line: the machine time (the BIOS tick count and the time of
// day to the microsecond), the category's name and the text.
void Write(Category category, std::string_view text);

// Bytes as a C string literal would show them, in quotes: printable ASCII
// as it is, \r \n \t \\ \" and \xNN for the rest.
std::string Quoted(const uint8_t* data, size_t n);
// "3FD": a port or a byte in hexadecimal, upper case, at least width digits.
std::string Hex(unsigned value, int width = 2);

}  // namespace pc::trace
