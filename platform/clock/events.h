// Wake-ups for the foreground's polling loops.
//
// The door waits in tight polling loops by design. Anything that could change
// what such a loop sees (a key, a received byte, an interrupt delivered, a
// transmitter finished, a carrier change, a signal) calls Notify(). A poll
// that finds nothing calls IdlePoll(): once the foreground has polled a few
// times in a row and neither a Notify() nor a tick boundary came in between,
// the call blocks until the next Notify() or the next tick boundary,
// whichever comes first. A loop that knows when it next has something to do
// says so with WakeBy(), and then sleeps until that tick instead. No wait of
// the door changes length; it only stops costing a core.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc::events {

void Notify();
// Several changes at once (a device that caught up with many events in one
// go): each buys the polling loop the passes a single one would.
void Notify(uint32_t changes);
// A transmitter moved on and nothing else changed (a UART's pass that only
// sent): plain polls hear of it, a WakeBy() wait does not. drained: the
// driver let the transmitter go idle (its transmit interrupt is off), which
// a WakeByOrDrained() wait hears of too.
void NotifyOutput(bool drained);
uint64_t Generation();

// Called by platform queries that found nothing (no key, same tick).
void IdlePoll();

// An empty poll of a loop that knows its next deadline: nothing the loop
// looks at changes before the BIOS tick count reads tick (0 to
// kTicksPerDay - 1, at most half a day ahead) but what Notify() announces
// (a transmitter's progress is not among it: the loop sends nothing).
// Once the loop is idle, this poll sleeps until the start of that tick, a
// notification or a signal. The loop's other empty polls (its key test, its
// tick reads) leave the sleeping to it while it comes round every pass; a
// loop that stops calling it is back to waking at every tick boundary
// within two passes, so the deadline is never anyone else's. A tick the
// count has reached, or one further than half a day ahead, is no deadline:
// the poll is then an IdlePoll().
void WakeBy(uint32_t tick);
// The same for a loop that waits for the transmit buffer to empty: it also
// wakes when a driver lets its transmitter go idle.
void WakeByOrDrained(uint32_t tick);

// Blocks until Generation() differs from gen or the deadline passes.
void WaitForChange(uint64_t gen, std::chrono::steady_clock::time_point deadline);

// VIREO_IDLE=spin turns the blocking off (reference figures in bench/).
void SetIdleWaitEnabled(bool on);
bool IdleWaitEnabled();

// How many times IdlePoll() and WakeBy() have blocked in this process
// (tests, bench/).
uint64_t IdleBlocks();

// Tests on the manual clock: an idle wait that would block moves the clock
// to where it would have woken (the start of its deadline's tick, or of the
// next tick) instead, and counts as a block. Off, the manual clock never
// blocks (the default).
void SetManualClockIdles(bool on);

// The foreground is the one thread that runs the system's code. Its platform
// polls (key test, tick read, delay) call ForegroundPoll(), which runs the
// installed hook there and nowhere else: that is where a stop requested from
// outside (SIGTERM) is turned into the program's own end.
void MarkForeground();
bool IsForeground();
void SetForegroundPollHook(void (*hook)());
void ForegroundPoll();

}  // namespace pc::events
