// The machine's one clock. Every part of the simulated PC reads time here:
// the BIOS tick count, the console's millisecond delay, UART pacing, the
// music player's steps. VIREO_CLOCK_RATE runs the whole machine faster and
// VIREO_CLOCK_START sets the time of day at power-on, so tests can cross
// midnight or wait out long time-outs without sleeping.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc::clock {

constexpr uint32_t kTicksPerDay = 1573040;  // 0x1800B0, the BIOS midnight roll-over

using HostTime = std::chrono::steady_clock::time_point;

// Reads VIREO_CLOCK_RATE and VIREO_CLOCK_START. Safe to call more than once;
// only the first call sets the epoch.
void Init();

// Ticks since local midnight, 0 to 1573039: the word pair at 0040:006C.
uint32_t BiosTicks();
// The same count at a machine time, with no poll (BiosTicks counts as one).
uint32_t TicksAt(int64_t machineMicros);

// Machine time in microseconds since midnight of the power-on day (does not
// wrap at midnight; days simply accumulate).
int64_t MachineMicros();

// The console's calibrated wait: returns after ms milliseconds of machine time.
void DelayMs(uint32_t ms);

// Sleeps the calling thread until the machine clock reaches the given time.
void SleepUntilMachine(int64_t machineMicros);

// Host time at which the machine clock reaches the given machine time.
HostTime HostTimeAt(int64_t machineMicros);

// Host time of the next tick boundary after now.
HostTime NextTickBoundary();

// For the idle wait, in machine time: the machine time at a host time (the
// manual clock's own time, whatever the host's), the start of the tick
// after the one at machine time now, and the start of the first tick after
// now whose count is tick (0 to kTicksPerDay - 1). False when that is more
// than half a day ahead: a count the caller has already passed, or now's
// own count, is one the caller has reached.
int64_t MachineMicrosAt(HostTime host);
int64_t NextTickStart(int64_t now);
bool StartOfTickCount(uint32_t tick, int64_t now, int64_t& start);
// Host time one tick of machine time lasts.
std::chrono::nanoseconds HostTickLength();

double Rate();

// Unit tests: a clock that moves only when told to (and by DelayMs, which
// then returns at once after moving it).
void UseManualClock(uint32_t startTicks);
void UseRealClock();
bool IsManual();
void AdvanceMicros(int64_t us);
void AdvanceTicks(int64_t ticks);
void SetTicks(uint32_t ticks);  // manual clock only: time of day in ticks

// Parses "HH:MM:SS" into seconds since midnight; -1 when malformed.
int ParseTimeOfDay(const char* text);

}  // namespace pc::clock
