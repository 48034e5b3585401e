/*
 * Counts each address's open connections and spends a token for each one let through, refilling by
 * elapsed time whenever an entry is looked at, so no timer is needed. Each Arrive that is not
 * refused needs one Leave; a held connection tries TakeTurn again at the time Due gives. There is
 * no lock, so calls must not overlap.
 */
#include "tools/vireo-node/server/admission.h"

#include <algorithm>

namespace vnode::server {

void Admission::Refill(Place& p, Clock::time_point now) const {
  if (rate_ <= 0) return;
  // A new address starts its clock here, with its full burst. At rate 30, 4 seconds later adds 2
  // tokens, never beyond kFloodBurst.
  if (p.filled == Clock::time_point{}) p.filled = now;
  const double minutes = std::chrono::duration<double, std::ratio<60>>(now - p.filled).count();
  if (minutes > 0) {
    p.tokens = std::min(kFloodBurst, p.tokens + minutes * rate_);
    p.filled = now;
  }
}

void Admission::Sweep(Clock::time_point now) {
  for (auto it = places_.begin(); it != places_.end();) {
    Refill(it->second, now);
    if (it->second.connections == 0 && (rate_ <= 0 || it->second.tokens >= kFloodBurst)) it = places_.erase(it);
    else ++it;
  }
}

Admission::Verdict Admission::Arrive(const std::string& address, Clock::time_point now) {
  // Now and then, not at every arrival: the map holds only addresses seen
  // lately.
  if (++arrivals_ % 64 == 0) Sweep(now);
  Place& p = places_[address];
  if (max_ > 0 && p.connections >= max_) {
    if (p.connections == 0) places_.erase(address);
    return Verdict::kRefused;
  }
  // Counted before its turn is known, so held connections fill the limit too: with a limit of 3,
  // two in and one held refuse a fourth.
  ++p.connections;
  return TakeTurn(address, now) ? Verdict::kIn : Verdict::kHeld;
}

bool Admission::TakeTurn(const std::string& address, Clock::time_point now) {
  if (rate_ <= 0) return true;
  Place& p = places_[address];
  Refill(p, now);
  if (p.tokens < 1) return false;
  p.tokens -= 1;
  return true;
}

Admission::Clock::time_point Admission::Due(const std::string& address, Clock::time_point now) const {
  auto it = places_.find(address);
  if (rate_ <= 0 || it == places_.end()) return now;
  // Works on a copy, so asking spends and stores nothing. With 0.25 tokens at rate 30, the wait is
  // 0.75/30 minutes, 1.5 seconds.
  Place p = it->second;
  Refill(p, now);
  if (p.tokens >= 1) return now;
  const double minutes = (1 - p.tokens) / rate_;
  return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::ratio<60>>(minutes));
}

void Admission::Leave(const std::string& address, Clock::time_point now) {
  auto it = places_.find(address);
  if (it == places_.end()) return;
  if (--it->second.connections > 0) return;
  // An address with nothing open is forgotten once its bucket is full
  // again; until then it keeps what it spent.
  Refill(it->second, now);
  if (rate_ <= 0 || it->second.tokens >= kFloodBurst) places_.erase(it);
}

int Admission::Count(const std::string& address) const {
  auto it = places_.find(address);
  return it == places_.end() ? 0 : it->second.connections;
}

}  // namespace vnode::server
