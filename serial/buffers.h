// The two ring buffers of a port, as the foreground sees them.
#pragma once

#include <cstdint>

#include "serial/port.h"

// Queues a byte and starts sending; a byte that does not fit is dropped
// with 12921. Never waits.
void PutChar(PortRecord* r, uint8_t ch);
void StartTransmitter(PortRecord* r);
// The oldest received byte; 0xFF with 2922 when none waits. Line errors and
// lost input seen since the last call are reported with it.
void GetChar(PortRecord* r, uint8_t& ch);
// The byte at position pos (from 1) without taking it.
void PeekChar(PortRecord* r, uint8_t& ch, uint16_t pos);
bool CharReady(PortRecord* r);
bool TransmitReady(PortRecord* r);
void GetBufferStatus(PortRecord* r, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed);
// Input is emptied before output, so an XON owed by the input side and
// queued here is lost when both are flushed.
void FlushBuffers(PortRecord* r, bool flushIn, bool flushOut);
