// Ticks of the PC timer interrupt and time-outs built on them.
#pragma once

#include <cstdint>

constexpr int32_t TicksPerDay = 1573040;

// Ticks since midnight, one consistent 32-bit value per read.
uint32_t TickCount();

struct TickTimer {
  int32_t Start;
  int32_t Expire;
};

// Binds the timer to the BIOS tick count (start-up, after the UART driver).
void InitTickTimer();
void StartTimer(TickTimer& t, int32_t ticks);
bool TimerExpired(const TickTimer& t);
// The first count at which TimerExpired says so, on the day the timer
// started or after midnight.
uint32_t ExpiryTick(const TickTimer& t);
