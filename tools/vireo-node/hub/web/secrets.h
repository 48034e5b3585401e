// Secrets of the web console: random values from the kernel, and
// comparisons that take as long whatever the guess.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vnode::hub::web {

// bytes random bytes from getrandom, as lower-case hex; empty and why in
// error when the kernel gives none.
std::string RandomHex(size_t bytes, std::string& error);

// True when a equals b, in a time that depends on neither: both are hashed
// first, so not even the length of the secret shows.
bool SameSecret(std::string_view a, std::string_view b);

// SHA-256 of the bytes, lower-case hex.
std::string Sha256Hex(std::string_view bytes);

}  // namespace vnode::hub::web
