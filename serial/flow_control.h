// Flow control by modem lines and by XON/XOFF characters.
#pragma once

#include <cstdint>

#include "serial/port.h"

// Option bits of SetHardwareFlow.
constexpr uint16_t kHwRxOnDtr = 0x01;
constexpr uint16_t kHwRxOnRts = 0x02;
constexpr uint16_t kHwTxOnDsr = 0x04;
constexpr uint16_t kHwTxOnCts = 0x08;
constexpr uint16_t kHwDtrRunsLow = 0x10;
constexpr uint16_t kHwRtsRunsLow = 0x20;
constexpr uint16_t kHwDsrAllowsLow = 0x40;
constexpr uint16_t kHwCtsAllowsLow = 0x80;

// Option bits of SetSoftwareFlow.
constexpr uint16_t kSwReceiveSide = 0x01;   // send XOFF when input fills, XON when it drains
constexpr uint16_t kSwTransmitSide = 0x02;  // obey received XOFF and XON

// What HardwareFlowState and SoftwareFlowState answer.
enum FlowState : uint8_t {
  kFlowOff = 0,
  kFlowRunning = 1,
  kFlowSendingHeld = 2,    // by the other side
  kFlowReceivingHeld = 3,  // by this side: XOFF sent or lines dropped
  kFlowBothHeld = 4,
};

void SetHardwareFlow(PortRecord* r, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options);
uint8_t HardwareFlowState(PortRecord* r);
void SetSoftwareFlow(PortRecord* r, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options);
uint8_t SoftwareFlowState(PortRecord* r);
void SetFlowChars(PortRecord* r, uint8_t xon, uint8_t xoff, bool resume);
