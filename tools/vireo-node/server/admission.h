// Who may come in, by address: at most so many connections from one address
// at once (--max-per-address), and a flood of new connections from one
// address held back until its turn (--rate-per-address) while every other
// address is served as before. A token bucket per address: a burst of
// kFloodBurst connections, then one every 60/rate seconds.
//
// Pure: the server tells it of connections coming and going, with the time.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace vnode::server {

constexpr int kDefaultMaxPerAddress = 3;
constexpr int kDefaultRatePerAddress = 30;  // a minute
constexpr double kFloodBurst = 10;

class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  // maxPerAddress, ratePerMinute: 0 for no limit.
  Admission(int maxPerAddress, int ratePerMinute) : max_(maxPerAddress), rate_(ratePerMinute) {}

  // New limits for the connections to come; what each address has open
  // and has spent is kept.
  void SetLimits(int maxPerAddress, int ratePerMinute) {
    max_ = maxPerAddress;
    rate_ = ratePerMinute;
  }

  enum class Verdict { kIn, kHeld, kRefused };
  // A new connection from address: in now, held until Due() says (it is
  // counted from now on either way), or refused (not counted).
  Verdict Arrive(const std::string& address, Clock::time_point now);
  // A held connection of address may go on now; false while it must wait.
  bool TakeTurn(const std::string& address, Clock::time_point now);
  // When the next held connection of address may go on.
  Clock::time_point Due(const std::string& address, Clock::time_point now) const;
  // A connection counted by Arrive has ended.
  void Leave(const std::string& address, Clock::time_point now);

  int Count(const std::string& address) const;

 private:
  struct Place {
    int connections = 0;
    double tokens = kFloodBurst;
    Clock::time_point filled{};
  };
  void Refill(Place& p, Clock::time_point now) const;
  // Forgets the addresses with nothing open whose bucket is full again.
  void Sweep(Clock::time_point now);

  int max_;
  int rate_;
  std::map<std::string, Place> places_;
  unsigned arrivals_ = 0;
};

}  // namespace vnode::server
