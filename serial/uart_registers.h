// The 8250-family register map and the 8259 ports the UART driver programs.
#pragma once

#include <cstdint>

// Offsets from a UART's base address.
constexpr uint16_t kRbr = 0;  // receive buffer (read), transmit holding (write)
constexpr uint16_t kThr = 0;
constexpr uint16_t kDll = 0;  // divisor low byte, while DLAB is set
constexpr uint16_t kIer = 1;
constexpr uint16_t kDlm = 1;  // divisor high byte, while DLAB is set
constexpr uint16_t kIir = 2;  // interrupt identification (read)
constexpr uint16_t kFcr = 2;  // FIFO control (write)
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;
constexpr uint16_t kScr = 7;

// IER values the driver writes; bits 4 to 7 read as 0 on every UART of the
// family.
constexpr uint8_t kIerOff = 0x00;
constexpr uint8_t kIerNoTransmit = 0x0D;  // received data, line status, modem status
constexpr uint8_t kIerAll = 0x0F;         // the above and transmit holding empty
constexpr uint8_t kIerUnusedBits = 0xF0;

// MCR bits; bits 5 to 7 read as 0.
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrUnusedBits = 0xE0;

// LSR bits.
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrParity = 0x04;
constexpr uint8_t kLsrFraming = 0x08;
constexpr uint8_t kLsrLineErrors = kLsrOverrun | kLsrParity | kLsrFraming;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;

// MSR bits.
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrDcd = 0x80;
constexpr uint8_t kMsrChangeBits = 0x0B;  // delta CTS, delta DSR, delta DCD

// LCR fields and bits: the word length (data bits - 5), two stop bits, the
// parity field (bits 3 to 5), break and the divisor latch.
constexpr uint8_t kLcrWordLength = 0x03;
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr int kLcrParityShift = 3;
constexpr uint8_t kLcrParityField = 0x07;  // after the shift
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;

// IIR: bit 0 set means nothing pending; bits 1-2 name the source; bits 4-5
// read as 0; bits 6-7 show the FIFO.
constexpr uint8_t kIirNonePending = 0x01;
constexpr uint8_t kIirSourceMask = 0x06;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirReceived = 0x04;
constexpr uint8_t kIirTransmit = 0x02;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirUnusedBits = 0x30;
constexpr uint8_t kIirFifoBits = 0xC0;
constexpr uint8_t kIirFifoOff = 0x00;
constexpr uint8_t kIirFifoUnusable = 0x80;  // a 16550's FIFO that does not work
constexpr uint8_t kIirFifoWorking = 0xC0;

// FCR: bit 0 turns the FIFO on (and is needed for the other bits to take);
// bits 6-7 set the receive trigger level.
constexpr uint8_t kFcrOff = 0x00;
constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrTrigger1 = 0x00;
constexpr uint8_t kFcrTrigger4 = 0x40;
constexpr uint8_t kFcrTrigger8 = 0x80;
constexpr uint8_t kFcrTrigger14 = 0xC0;

// The two 8259s.
constexpr uint16_t kPic1Command = 0x20;
constexpr uint16_t kPic1Mask = 0x21;
constexpr uint16_t kPic2Command = 0xA0;
constexpr uint16_t kPic2Mask = 0xA1;
constexpr uint8_t kPicEoi = 0x20;
constexpr uint8_t kCascadeBit = 0x04;  // IRQ 2 on the first controller
