/*
 * Trades the access token or a one-time link for a session, and tracks failed attempts by address.
 * Sessions and links are kept under the SHA-256 of their value, with a time; the value itself goes
 * to the caller. The public methods take the mutex and the private helpers expect it held, since
 * it cannot be locked twice. Nothing runs on a timer: old entries are dropped when a later call
 * comes by.
 */
#include "tools/vireo-node/hub/web/sign_in.h"

#include <algorithm>
#include <utility>

#include "tools/vireo-node/hub/web/secrets.h"

namespace vnode::hub::web {
namespace {

constexpr size_t kSecretBytes = 32;

// Removes the least recently used entries until there is room for one more.
void MakeRoom(std::map<std::string, std::chrono::steady_clock::time_point>& entries, size_t limit) {
  // Leaves at most limit - 1 entries: with 64 sessions, one goes. The limit must be above zero, as
  // an empty map has no oldest entry to erase.
  while (entries.size() >= limit) {
    auto oldest = std::min_element(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    entries.erase(oldest);
  }
}

}  // namespace

SignIn::SignIn(std::string token, Clock clock) : token_(std::move(token)), clock_(std::move(clock)) {}

SignIn::Result SignIn::WithToken(const std::string& address, std::string_view token, std::string* session) {
  std::lock_guard lock(m_);
  Time now = clock_();
  // Comes before the comparison, so even the right token is turned away while the address is
  // limited; such attempts are not recorded and do not lengthen the wait.
  if (Limited(address, now)) return Result::kTooMany;
  if (!SameSecret(token, token_)) {
    Failed(address, now);
    return Result::kRefused;
  }
  *session = NewSession(now);
  return session->empty() ? Result::kRefused : Result::kSignedIn;
}

SignIn::Result SignIn::WithLink(const std::string& address, std::string_view secret, std::string* session) {
  std::lock_guard lock(m_);
  Time now = clock_();
  if (Limited(address, now)) return Result::kTooMany;
  // Without this a link past its ten minutes could still be found.
  Expire(now);
  auto it = links_.find(Sha256Hex(secret));
  if (it == links_.end()) {
    Failed(address, now);
    return Result::kRefused;
  }
  // Spent before the session is made, so the link is gone even when no random value can be had.
  links_.erase(it);
  *session = NewSession(now);
  return session->empty() ? Result::kRefused : Result::kSignedIn;
}

std::string SignIn::NewLink(std::string& error) {
  std::string secret = RandomHex(kSecretBytes, error);
  if (secret.empty()) return "";
  std::lock_guard lock(m_);
  Time now = clock_();
  Expire(now);
  MakeRoom(links_, kMaxLinks);
  links_[Sha256Hex(secret)] = now;
  return secret;
}

bool SignIn::Touch(std::string_view session) {
  if (session.empty()) return false;
  std::lock_guard lock(m_);
  Time now = clock_();
  // Old sessions go first, so one idle for 12 hours cannot be revived by this call.
  Expire(now);
  auto it = sessions_.find(Sha256Hex(session));
  if (it == sessions_.end()) return false;
  it->second = now;
  return true;
}

bool SignIn::Alive(std::string_view session) {
  if (session.empty()) return false;
  std::lock_guard lock(m_);
  Expire(clock_());
  return sessions_.count(Sha256Hex(session)) > 0;
}

void SignIn::SignOut(std::string_view session) {
  std::lock_guard lock(m_);
  sessions_.erase(Sha256Hex(session));
}

bool SignIn::Limited(const std::string& address, Time now) {
  auto it = failures_.find(address);
  if (it == failures_.end()) return false;
  auto& times = it->second;
  // Failures at 0, 10, 20, 30 and 40 seconds refuse the address until second 60, when the first
  // drops out and four remain.
  std::erase_if(times, [&](Time t) { return now - t >= kFailureWindow; });
  // No empty list may stay in the map, because Failed calls back() on the lists.
  if (times.empty()) {
    failures_.erase(it);
    return false;
  }
  return static_cast<int>(times.size()) >= kFailuresAllowed;
}

void SignIn::Failed(const std::string& address, Time now) {
  if (failures_.size() >= kMaxAddresses && !failures_.count(address)) {
    // A flood of addresses: forget those whose minute has passed, and if
    // that is not enough, the one that failed longest ago.
    std::erase_if(failures_, [&](const auto& entry) { return now - entry.second.back() >= kFailureWindow; });
    while (failures_.size() >= kMaxAddresses) {
      auto oldest = std::min_element(failures_.begin(), failures_.end(),
                                     [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
      failures_.erase(oldest);
    }
  }
  auto& times = failures_[address];
  times.push_back(now);
  if (static_cast<int>(times.size()) > kFailuresAllowed) times.erase(times.begin());
}

std::string SignIn::NewSession(Time now) {
  std::string error;
  std::string value = RandomHex(kSecretBytes, error);
  if (value.empty()) return "";
  Expire(now);
  MakeRoom(sessions_, kMaxSessions);
  sessions_[Sha256Hex(value)] = now;
  return value;
}

void SignIn::Expire(Time now) {
  // An entry exactly at its limit is already expired.
  std::erase_if(sessions_, [&](const auto& s) { return now - s.second >= kSessionIdle; });
  std::erase_if(links_, [&](const auto& l) { return now - l.second >= kLinkLife; });
}

}  // namespace vnode::hub::web
