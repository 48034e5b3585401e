// Port layer: the port handle, the library's result code, the table of 29
// port operations through which the device layer offers its services, the
// registry of open ports, and the operations built on the table.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/invariant/invariant.h"
#include "serial/tick_timer.h"

// Result of the last library operation; 0 = success.
extern uint16_t AsyncError;

// The codes AsyncError holds. A failure that belongs to a port goes through
// ReportError with kReportedByPort added (12921, 18903, ...).
constexpr uint16_t kNoMemory = 8;       // for the port record or a buffer
constexpr uint16_t kNoPortSlot = 2900;  // four ports already open
constexpr uint16_t kOverrunError = 2901;
constexpr uint16_t kParityError = 2902;
constexpr uint16_t kFramingError = 2903;
constexpr uint16_t kCharactersLost = 2921;  // a buffer was full
constexpr uint16_t kNothingWaiting = 2922;
constexpr uint16_t kTimedOut = 2923;
constexpr uint16_t kAborted = 2926;     // by the port's AbortFunc
constexpr uint16_t kOutOfRange = 8901;  // a buffer size or a flow threshold
constexpr uint16_t kBadBaudRate = 8903;
constexpr uint16_t kNoFlowOptions = 8904;  // hardware flow enabled with no option bits
constexpr uint16_t kNotInstalled = 8905;
constexpr uint16_t kNoUart = 8906;  // nothing answers at the base, or no such port
constexpr uint16_t kReportedByPort = 10000;

// A UART's configuration as found at open (see the UART driver).
struct UartState {
  uint8_t Ier = 0;
  uint8_t Mcr = 0;
  uint8_t Lcr = 0;
  uint8_t DivisorLow = 0;
  uint8_t DivisorHigh = 0;
  uint8_t FifoState = 0;
  void (*Vector)() = nullptr;
};

struct PortRecord;
using PortCloseProc = void (*)(PortRecord*& port);
using PortErrorProc = void (*)(void* errorData, uint16_t& code);
using PortAbortFunc = bool (*)();

// Why the transmitter holds the output back (TxHold).
enum class TxHoldReason : uint8_t {
  kNotHeld = 0,
  kModemLines = 1,  // a watched modem-status line is not at its allowed level
  kXoff = 2,        // the transmit side obeys XOFF (and one may have come)
};

// Option bits.
constexpr uint16_t kOptRestoreState = 0x0010;
constexpr uint16_t kOptDropModemLines = 0x0020;
constexpr uint16_t kOptRaiseModemLines = 0x0040;
constexpr uint16_t kOptSecondPic = 0x1000;
constexpr uint16_t DefaultPortOptions = 0x0077;

// The XON and XOFF characters of a newly opened port.
constexpr uint8_t kDefaultXonChar = 0x11;
constexpr uint8_t kDefaultXoffChar = 0x13;

// The hooks a newly opened port starts with: the error hook does nothing and
// is never called, the abort test always answers false.
void DefaultErrorProc(void* errorData, uint16_t& code);
bool DefaultAbortFunc();

// One per open port, created by OpenPort, destroyed by ClosePort. Counts
// shared with the interrupt handler are single indivisible accesses. The
// initial values are a newly opened port's; what depends on the port (its
// resources, buffers and rings, the driver that closes it) OpenPort sets.
struct PortRecord {
  uint16_t Base = 0;
  uint16_t Options = DefaultPortOptions;
  uint16_t InSize = 0;
  std::atomic<uint16_t> InCount = 0;
  uint16_t OutSize = 0;
  std::atomic<uint16_t> OutCount = 0;
  std::atomic<uint16_t> InOverflow = 0;
  uint16_t SwStopAt = 0;
  uint16_t SwResumeAt = 0;
  uint16_t HwStopAt = 0;
  uint16_t HwResumeAt = 0;
  int32_t Baud = 0;
  uint8_t* InBuf = nullptr;
  uint8_t* InHead = nullptr;
  uint8_t* InTail = nullptr;
  uint8_t* InEnd = nullptr;
  uint8_t* OutBuf = nullptr;
  uint8_t* OutHead = nullptr;
  uint8_t* OutTail = nullptr;
  uint8_t* OutEnd = nullptr;
  uint8_t PortIndex = 0;
  uint8_t Vector = 0;
  uint8_t Irq = 0;
  uint8_t IerShadow = 0;
  uint8_t RegistryIndex = 0;
  uint8_t InterruptSlotNo = 0;
  std::atomic<uint8_t> MsrShadow = 0;
  std::atomic<uint8_t> McrShadow = 0;
  std::atomic<uint8_t> LsrShadow = 0;
  uint8_t LcrShadow = 0;
  uint8_t SwFlowOptions = 0;
  std::atomic<bool> XoffReceived = false;
  std::atomic<bool> XoffSent = false;
  uint8_t XonChar = kDefaultXonChar;
  uint8_t XoffChar = kDefaultXoffChar;
  std::atomic<bool> TxIdle = true;
  bool BufferedOutput = true;
  std::atomic<bool> TxInterruptOn = false;
  bool Is8250B = false;
  uint8_t Parity = 0;
  uint8_t DataBits = 0;
  uint8_t StopBits = 0;
  std::atomic<TxHoldReason> TxHold = TxHoldReason::kNotHeld;
  uint8_t HwTxLevels = 0;
  uint8_t HwTxWatch = 0;
  uint8_t HwRxLevels = 0;
  uint8_t HwRxLines = 0;
  std::atomic<bool> HwRxHeld = false;
  bool ErrorModulo = false;
  PortCloseProc CloseProc = nullptr;
  PortErrorProc ErrorProc = DefaultErrorProc;
  void* ErrorData = nullptr;
  PortAbortFunc AbortFunc = DefaultAbortFunc;
  UartState SavedState{};
};

// One step on through a ring buffer: a position that reaches the end goes on
// at the start.
inline uint8_t* NextInRing(uint8_t* pos, uint8_t* start, uint8_t* end) {
  ++pos;
  return pos == end ? start : pos;
}

// Whether a position lies in its ring's buffer: asked before every byte
// stored or taken at it.
inline bool InRing(const uint8_t* pos, const uint8_t* start, const uint8_t* end) { return pos >= start && pos < end; }

// Whether a ring's count agrees with its ends: both inside the buffer, and
// head count steps on from tail (a full ring has them equal). It can be
// asked only where neither end moves: the out ring with interrupts
// disabled, the in ring by the foreground with interrupts disabled (the
// foreground moves InTail and InCount one after the other).
inline bool RingAgrees(const uint8_t* head, const uint8_t* tail, const uint8_t* start, uint16_t size, uint16_t count) {
  // A position before the start makes a huge index: one compare covers both
  // sides, and head is then in the buffer when it is where tail and count say.
  const size_t from = static_cast<size_t>(tail - start);
  size_t to = from + count;
  if (to >= size) to -= size;
  return from < size && count <= size && to == static_cast<size_t>(head - start);
}

// The 29 operations, in slot order.
struct PortOperationTable {
  void (*OpenPortConfigured)(PortRecord*& p, uint8_t index, int32_t baud, uint8_t parity, uint8_t dataBits,
                             uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                             uint16_t options);                                        // 1
  void (*OpenPort)(PortRecord*& p, uint8_t index, uint16_t inSize, uint16_t outSize);  // 2
  void (*ClosePort)(PortRecord*& p);                                                   // 3
  void (*SetLineParams)(PortRecord* p, int32_t baud, uint8_t parity, uint8_t dataBits,
                        uint8_t stopBits);  // 4
  void (*GetLineParams)(PortRecord* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                        bool fromHardware);                         // 5
  void (*SetModemControl)(PortRecord* p, bool dtr, bool rts);       // 6
  void (*GetModemControl)(PortRecord* p, bool& dtr, bool& rts);     // 7
  void (*GetChar)(PortRecord* p, uint8_t& ch);                      // 8
  void (*PeekChar)(PortRecord* p, uint8_t& ch, uint16_t pos);       // 9
  void (*PutChar)(PortRecord* p, uint8_t ch);                       // 10
  void (*StartTransmitter)(PortRecord* p);                          // 11
  bool (*CharReady)(PortRecord* p);                                 // 12
  bool (*TransmitReady)(PortRecord* p);                             // 13
  void (*SendBreak)(PortRecord* p);                                 // 14
  void (*ActivatePort)(PortRecord* p, bool installVector);          // 15
  void (*DeactivatePort)(PortRecord* p, bool restoreVector);        // 16
  void (*SaveUartState)(PortRecord* p, UartState& state);           // 17
  void (*RestoreUartState)(PortRecord* p, const UartState& state);  // 18
  void (*ReportError)(PortRecord* p, uint16_t code);                // 19
  uint8_t (*GetLineStatus)(PortRecord* p);                          // 20
  uint8_t (*GetModemStatus)(PortRecord* p);                         // 21
  void (*SetHardwareFlow)(PortRecord* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                          uint16_t options);    // 22
  uint8_t (*HardwareFlowState)(PortRecord* p);  // 23
  void (*SetSoftwareFlow)(PortRecord* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                          uint16_t options);                                    // 24
  uint8_t (*SoftwareFlowState)(PortRecord* p);                                  // 25
  void (*SetFlowChars)(PortRecord* p, uint8_t xon, uint8_t xoff, bool resume);  // 26
  void (*GetBufferStatus)(PortRecord* p, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                          uint16_t& outUsed);                                           // 27
  void (*FlushBuffers)(PortRecord* p, bool flushIn, bool flushOut);                     // 28
  void (*SetPortResources)(uint8_t index, uint16_t base, uint8_t irq, uint8_t vector);  // 29
};

extern PortOperationTable PortOperations;

constexpr int kRegistrySlots = 36;
extern PortRecord* PortRegistry[kRegistrySlots + 1];  // slots 1 to 36; [0] unused

// Start-up of the port layer: AsyncError 0, defaults into every slot but 19
// (which starts empty), registry cleared, the closing-at-end procedure
// registered with the program's termination chain.
void InitPortLayer();

// The closing-at-end procedure: closes every port still in the registry
// through its CloseProc, slot 1 to 36.
void ClosePortsAtEnd();

void ReportError(PortRecord* p, uint16_t code);
bool TimeoutOrAbort(const TickTimer& timer, PortRecord* p);
uint16_t OutputFree(PortRecord* p);
void DrainOutput(PortRecord* p, uint16_t ticks);
void SetDTR(PortRecord* p, bool on);
void SetRTS(PortRecord* p, bool on);
uint8_t ModemStatus(PortRecord* p, uint8_t keep);
bool CarrierDetect(PortRecord* p);
void ClearPortOptions(PortRecord* p, uint16_t bits);

bool AllocBlock(void*& p, uint16_t size);
void FreeBlock(void*& p, uint16_t size);
bool InRange(uint16_t value, uint16_t low, uint16_t high);
