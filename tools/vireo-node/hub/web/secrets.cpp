/*
 * Makes random values from the kernel's generator, hashes text with SHA-256 and compares two
 * secrets by their hashes. Random values and hashes leave as lower-case hex, two digits a byte.
 */
#include "tools/vireo-node/hub/web/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vnode::hub::web {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High half first: 0xAF becomes af.
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

void Sha256(std::string_view bytes, unsigned char out[32]) {
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
}

}  // namespace

std::string RandomHex(size_t bytes, std::string& error) {
  std::vector<unsigned char> buf(bytes);
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until the buffer is full.
  while (got < bytes) {
    ssize_t r = ::getrandom(buf.data() + got, bytes - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error = std::string("cannot get random bytes: ") + std::strerror(errno);
      return "";
    }
    got += static_cast<size_t>(r);
  }
  return Hex(buf.data(), bytes);
}

bool SameSecret(std::string_view a, std::string_view b) {
  // Both hashes are 32 bytes, so CRYPTO_memcmp, which takes one length, can serve for texts of
  // different lengths.
  unsigned char ha[32], hb[32];
  Sha256(a, ha);
  Sha256(b, hb);
  return CRYPTO_memcmp(ha, hb, sizeof ha) == 0;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char h[32];
  Sha256(bytes, h);
  return Hex(h, sizeof h);
}

}  // namespace vnode::hub::web
