/*
 * Turns register accesses and line transfers into one-line trace text. DescribeAccess returns its
 * text to the caller, while the two line functions pass theirs to trace::Write under trace::kLine.
 * The three share the COM label, and none keeps state between calls.
 */
#include "platform/uart/trace_points.h"

#include "platform/trace/trace.h"

namespace pc::uart {
namespace {

// The latch is tested before the direction, so with it set a write at kRbr is DLL, not THR. Any
// offset without a case is named SCR.
const char* RegisterName(int offset, bool latch, bool write) {
  switch (offset) {
    case reg::kRbr: return latch ? "DLL" : write ? "THR" : "RBR";
    case reg::kIer: return latch ? "DLM" : "IER";
    case reg::kIir: return write ? "FCR" : "IIR";
    case reg::kLcr: return "LCR";
    case reg::kMcr: return "MCR";
    case reg::kLsr: return "LSR";
    case reg::kMsr: return "MSR";
    default: return "SCR";
  }
}

std::string Com(int com) { return "COM" + std::to_string(com); }

}  // namespace

std::string DescribeAccess(int com, uint16_t port, int offset, bool latch, bool write, uint8_t value) {
  std::string text = Com(com) + (write ? " out " : " in  ") + RegisterName(offset, latch, write) + " (" +
                     trace::Hex(port, 3) + ")" + (write ? " <- " : " = ") + trace::Hex(value);
  // The data a character carries, as the caller sees it.
  if (offset == reg::kRbr && !latch) {
    text += ' ';
    text += trace::Quoted(&value, 1);
  }
  return text;
}

void TraceLineRead(int com, const std::vector<RxByte>& rx) {
  // Errors collect apart from the bytes so that they follow the whole quoted text, each with the
  // zero-based index of its byte.
  std::string bytes, errors;
  bytes.reserve(rx.size());
  for (size_t i = 0; i < rx.size(); ++i) {
    bytes += static_cast<char>(rx[i].ch);
    if (rx[i].errors != 0) errors += ", LSR errors " + trace::Hex(rx[i].errors) + " at " + std::to_string(i);
  }
  trace::Write(trace::kLine, Com(com) + " read " + std::to_string(rx.size()) + " " +
                                 trace::Quoted(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) + errors);
}

// taken must not exceed offered.size(): that many bytes are read from offered.
void TraceLineWrite(int com, const std::string& offered, size_t taken) {
  std::string text = Com(com) + " write " + std::to_string(taken) + " " +
                     trace::Quoted(reinterpret_cast<const uint8_t*>(offered.data()), taken);
  if (taken < offered.size()) text += " (of " + std::to_string(offered.size()) + " offered)";
  trace::Write(trace::kLine, text);
}

}  // namespace pc::uart
