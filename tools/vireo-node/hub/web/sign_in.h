// Who is signed in to the web console: the access token and one-time
// sign-in links in, sessions out, and a brake on guessing.
//
// A session is a random value the browser holds in a cookie; it ends when
// it is signed out or after 12 hours without use. A one-time link carries a
// secret of its own (not the token), good once within 10 minutes. After
// five failed sign-ins within a minute an address is refused until the
// minute has passed. Secrets are kept only as their hashes, so looking one
// up takes no time that depends on how near a guess came.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vnode::hub::web {

class SignIn {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::hours kSessionIdle{12};
  static constexpr std::chrono::minutes kLinkLife{10};
  static constexpr std::chrono::minutes kFailureWindow{1};
  static constexpr int kFailuresAllowed = 5;
  static constexpr size_t kMaxSessions = 64;
  static constexpr size_t kMaxLinks = 8;
  static constexpr size_t kMaxAddresses = 4096;

  explicit SignIn(std::string token, Clock clock = std::chrono::steady_clock::now);

  enum class Result { kSignedIn, kRefused, kTooMany };
  // On kSignedIn, *session is the new session's value for the cookie.
  Result WithToken(const std::string& address, std::string_view token, std::string* session);
  Result WithLink(const std::string& address, std::string_view secret, std::string* session);

  // A new one-time link's secret; empty and why in error when there is no
  // randomness.
  std::string NewLink(std::string& error);

  // True, and its idle time starts again, when the session is signed in.
  bool Touch(std::string_view session);
  // True when the session is signed in; its idle time goes on.
  bool Alive(std::string_view session);
  void SignOut(std::string_view session);

 private:
  using Time = std::chrono::steady_clock::time_point;
  bool Limited(const std::string& address, Time now);
  void Failed(const std::string& address, Time now);
  std::string NewSession(Time now);
  void Expire(Time now);

  const std::string token_;
  Clock clock_;
  std::mutex m_;
  std::map<std::string, Time> sessions_;  // hash of the value -> last use
  std::map<std::string, Time> links_;     // hash of the secret -> made
  std::map<std::string, std::vector<Time>> failures_;
};

}  // namespace vnode::hub::web
