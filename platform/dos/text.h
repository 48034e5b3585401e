// Counted text: the run-time's string type. 0 to 255 bytes of code page 437
// with a declared capacity; assigning a longer text keeps its first
// characters up to the capacity. Every text of the system is one of these.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

class Text {
 public:
  static constexpr uint8_t kMaxCapacity = 255;

  Text() = default;
  explicit Text(uint8_t capacity) : cap_(capacity) {}
  Text(const char* s) { assign(std::string_view(s)); }         // NOLINT: implicit by design
  Text(std::string_view s) { assign(s); }                      // NOLINT
  Text(const std::string& s) { assign(std::string_view(s)); }  // NOLINT
  Text(std::string_view s, uint8_t capacity) : cap_(capacity) { assign(s); }

  // Copying makes a text of the same capacity; assigning into an existing
  // text keeps the target's capacity (and so may cut the value).
  Text(const Text& o) : cap_(o.cap_), len_(o.len_) { std::memcpy(buf_, o.buf_, len_); }
  Text& operator=(const Text& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  Text& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  Text& operator=(const char* s) {
    assign(std::string_view(s));
    return *this;
  }

  void assign(std::string_view s) {
    len_ = static_cast<uint8_t>(std::min<size_t>(s.size(), cap_));
    std::memmove(buf_, s.data(), len_);
  }
  void append(std::string_view s) {
    size_t room = cap_ - len_;
    size_t n = std::min(room, s.size());
    std::memmove(buf_ + len_, s.data(), n);
    len_ = static_cast<uint8_t>(len_ + n);
  }
  void append(const Text& t) { append(t.view()); }
  void push_back(unsigned char c) {
    if (len_ < cap_) buf_[len_++] = static_cast<char>(c);
  }
  Text& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  Text& operator+=(const Text& t) {
    append(t.view());
    return *this;
  }
  Text& operator+=(char c) {
    push_back(static_cast<unsigned char>(c));
    return *this;
  }

  // Shortens to n bytes (no effect when already shorter).
  void truncate(size_t n) {
    if (n < len_) len_ = static_cast<uint8_t>(n);
  }
  void clear() { len_ = 0; }
  void pop_back() {
    if (len_ > 0) --len_;
  }

  uint8_t size() const { return len_; }
  uint8_t length() const { return len_; }
  uint8_t capacity() const { return cap_; }
  bool empty() const { return len_ == 0; }

  // 0-based byte access. Position i must be below size().
  unsigned char operator[](size_t i) const { return static_cast<unsigned char>(buf_[i]); }
  void set(size_t i, unsigned char c) {
    if (i < len_) buf_[i] = static_cast<char>(c);
  }
  unsigned char back() const { return static_cast<unsigned char>(buf_[len_ - 1]); }

  const char* data() const { return buf_; }
  std::string_view view() const { return std::string_view(buf_, len_); }
  std::string str() const { return std::string(buf_, len_); }
  operator std::string_view() const { return view(); }  // NOLINT

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == std::string_view(b); }

  // Concatenation gives a text of full capacity, cut at 255 bytes.
  friend Text operator+(const Text& a, std::string_view b) {
    Text r;
    r.append(a.view());
    r.append(b);
    return r;
  }
  friend Text operator+(const Text& a, const Text& b) { return a + b.view(); }
  friend Text operator+(const Text& a, const char* b) { return a + std::string_view(b); }
  friend Text operator+(std::string_view a, const Text& b) {
    Text r;
    r.append(a);
    r.append(b.view());
    return r;
  }
  friend Text operator+(const char* a, const Text& b) { return std::string_view(a) + b; }

 private:
  uint8_t cap_ = kMaxCapacity;
  uint8_t len_ = 0;
  char buf_[kMaxCapacity];
};
