// Wake-ups for the foreground's polling loops.
//
// The door waits in tight polling loops by design. Anything that could change
// what such a loop sees (a key, a received byte, an interrupt delivered, a
// transmitter finished) calls Notify(). A poll that finds nothing calls
// IdlePoll(): once the foreground has polled a few times in a row and
// neither a Notify() nor a tick boundary came in between, the call blocks
// until the next Notify() or the next tick boundary, whichever comes first.
// No wait of the door changes length; it only stops costing a core.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc::events {

void Notify();
// Several changes at once (a device that caught up with many events in one
// go): each buys the polling loop the passes a single one would.
void Notify(uint32_t changes);
uint64_t Generation();

// Called by platform queries that found nothing (no key, same tick).
void IdlePoll();

// Blocks until Generation() differs from gen or the deadline passes.
void WaitForChange(uint64_t gen, std::chrono::steady_clock::time_point deadline);

// VIREO_IDLE=spin turns the blocking off (reference figures in bench/).
void SetIdleWaitEnabled(bool on);
bool IdleWaitEnabled();

// How many times IdlePoll() has blocked in this process (tests, bench/).
uint64_t IdleBlocks();

// The foreground is the one thread that runs the system's code. Its platform
// polls (key test, tick read, delay) call ForegroundPoll(), which runs the
// installed hook there and nowhere else: that is where a stop requested from
// outside (SIGTERM) is turned into the program's own end.
void MarkForeground();
bool IsForeground();
void SetForegroundPollHook(void (*hook)());
void ForegroundPoll();

}  // namespace pc::events
