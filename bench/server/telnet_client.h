// The telnet side of a caller of the benchmarks and the soak: what a BBS
// terminal's telnet client answers to the door server's negotiation
// (binary both ways, the server's echo and no go-ahead, the window size,
// the terminal type, UTF-8 when the server offers a character set; no
// terminal speed), and the data bytes of what the server sends with its
// commands taken out.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

class TelnetClient {
 public:
  TelnetClient(int columns = 80, int rows = 25, std::string terminal = "ANSI")
      : columns_(columns), rows_(rows), terminal_(std::move(terminal)) {}
  // Bytes from the server: their data is added to data, what is to be
  // answered to reply.
  void Feed(const uint8_t* p, size_t n, std::string& data, std::string& reply);
  // Data for the server, with its IAC bytes doubled.
  static std::string Escape(const std::string& data);

 private:
  void Verb(uint8_t verb, uint8_t option, std::string& reply);
  void Subnegotiation(std::string& reply);

  enum class In : uint8_t { kData, kIac, kVerb, kSb, kSbIac };
  In in_ = In::kData;
  uint8_t verb_ = 0;
  std::string sb_;
  // Each option's answer is given once: a server that asks again is told
  // nothing new, so no two ends answer each other for ever.
  uint8_t answered_[256] = {};
  int columns_, rows_;
  std::string terminal_;
};

}  // namespace bench
