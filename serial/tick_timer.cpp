#include "serial/tick_timer.h"

#include "platform/clock/clock.h"

// The machine computes the count from one clock reading, so a read can never
// mix two ticks; an unchanged count also lets a polling caller idle.
uint32_t TickCount() { return pc::clock::BiosTicks(); }

void InitTickTimer() { pc::clock::Init(); }

void StartTimer(TickTimer& t, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  t.Start = static_cast<int32_t>(TickCount());
  t.Expire = t.Start + ticks;
}

bool TimerExpired(const TickTimer& t) {
  const int32_t now = static_cast<int32_t>(TickCount());
  if (now > t.Expire) return true;
  if (now < t.Start) return now + TicksPerDay > t.Expire;  // midnight has passed
  return false;
}

uint32_t ExpiryTick(const TickTimer& t) {
  return static_cast<uint32_t>((static_cast<int64_t>(t.Expire) + 1) % TicksPerDay);
}
