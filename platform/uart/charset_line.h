// A line to a caller whose terminal may speak UTF-8: it wraps the line the
// setting names and codes what passes between it and the chip. Out, each
// code page 437 character the chip has finished becomes its UTF-8 bytes; in,
// the caller's UTF-8 becomes code page 437. Only the line sees UTF-8: the
// chip's pacing, the capture file and the local screen stay code page 437.
//
// With charset=auto the terminal is asked once, before the UART starts, and
// the line then codes as it answered (see terminal_probe.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/wake_event.h"
#include "platform/uart/charset.h"
#include "platform/uart/line.h"
#include "platform/uart/lines.h"
#include "platform/uart/settings.h"
#include "platform/uart/terminal_probe.h"

namespace pc::uart {

// How long charset=auto waits for the terminal's answer. Measured on the
// host's clock: the answer takes the network's and the terminal's time,
// which a faster machine clock does not shorten.
constexpr std::chrono::milliseconds kProbeBound{1500};
// How long the start of a late answer waits for its next byte before it is
// given up and passed on as keys. Longer than a byte takes on the slowest
// line (91 ms at 110 baud) and than a peer's delayed acknowledgement holds
// back the next packet (200 ms); short beside a person: a caller's own ESC,
// which the door reads with the two bytes after it, comes this much later
// at most, and only when what follows it looks like an answer.
constexpr std::chrono::milliseconds kLateAnswerGap{500};

class CharsetLine final : public Line {
 public:
  // charset is kUtf8 or kAuto; com names the port in what is announced.
  CharsetLine(std::unique_ptr<Line> inner, Charset charset, int com, Announce announce,
              std::chrono::milliseconds probeBound = kProbeBound,
              std::chrono::milliseconds lateAnswerGap = kLateAnswerGap);
  CharsetLine(const CharsetLine&) = delete;
  CharsetLine& operator=(const CharsetLine&) = delete;

  std::string Open() override { return inner_->Open(); }
  // The inner line's caller, then (charset=auto) the probe.
  std::string WaitForCaller() override;
  // While the start of a late answer is held, a period that ends its wait.
  WaitSet Wait() const override;
  void Read(std::vector<RxByte>& out) override;
  // A character is taken whole: what the line did not take of its UTF-8
  // bytes goes out before anything else, and it is never sent twice.
  size_t Write(const uint8_t* data, size_t n) override;
  bool HasOwnOutput() const override { return !pending_.empty() || inner_->HasOwnOutput(); }
  // Gives up a late answer begun whose next byte is overdue, then the inner
  // line's own watch.
  void Watch() override;
  uint8_t ModemInputs() const override { return inner_->ModemInputs(); }
  void SetPins(const LinePins& pins) override { inner_->SetPins(pins); }
  void Close() override { inner_->Close(); }
  std::string PeerAddress() const override { return inner_->PeerAddress(); }

  // kUtf8 or kCp437: what the line codes (after the probe, for auto).
  Charset Coding() const { return coding_; }

 private:
  void Probe();
  // Pushes out what waits before the chip's bytes; true when nothing does.
  bool FlushPending();
  // The caller's bytes as the door gets them.
  void Deliver(const std::vector<RxByte>& raw, std::vector<RxByte>& out);

  std::unique_ptr<Line> inner_;
  const Charset charset_;
  Charset coding_;
  const int com_;
  Announce announce_;
  const std::chrono::milliseconds probeBound_;
  const std::chrono::milliseconds lateAnswerGap_;
  Cp437Encoder encoder_;
  Utf8Decoder decoder_;
  // After the probe: answers that may still come late, in as many pieces
  // as the line cuts them into (the probe's own scanner goes on, with an
  // answer it had begun), and what the caller typed while it ran. The
  // door's driver throws away what its UART holds when it opens the port,
  // so the keys wait until the door has sent its first character (Wait()
  // then makes the worker collect them at once), or go ahead of the next
  // bytes from the line. An answer begun is held until lateHeldUntil_.
  ReportScanner late_{0};
  std::chrono::steady_clock::time_point lateHeldUntil_{};
  std::vector<RxByte> kept_;
  // Raised once and never drained: readable for as long as it is polled.
  posix::WakeEvent keptReady_{true};
  bool doorTalking_ = false;
  // Line bytes owed before the next of the chip's: the rest of a character
  // the line took only part of, or what is left of the probe.
  std::string pending_;
  std::string wire_;
  std::vector<RxByte> raw_;
  std::vector<RxByte> scanned_;
  std::string text_;
};

}  // namespace pc::uart
