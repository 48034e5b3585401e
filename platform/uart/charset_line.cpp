#include "platform/uart/charset_line.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "platform/uart/poll_set.h"

namespace pc::uart {
namespace {

using std::chrono::steady_clock;

// What the caller may type during the probe before the line stops reading
// (the sender then meets the kernel's flow control).
constexpr size_t kKeptLimit = 65536;

std::string Seconds(std::chrono::milliseconds ms) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
  return b;
}

}  // namespace

CharsetLine::CharsetLine(std::unique_ptr<Line> inner, Charset charset, int com, Announce announce,
                         std::chrono::milliseconds probeBound, std::chrono::milliseconds lateAnswerGap)
    : inner_(std::move(inner)),
      charset_(charset),
      coding_(charset == Charset::kUtf8 ? Charset::kUtf8 : Charset::kCp437),
      com_(com),
      announce_(std::move(announce)),
      probeBound_(probeBound),
      lateAnswerGap_(lateAnswerGap) {}

std::string CharsetLine::WaitForCaller() {
  std::string error = inner_->WaitForCaller();
  if (error.empty() && charset_ == Charset::kAuto) Probe();
  return error;
}

// Runs before the UART's worker exists, so it drives the inner line itself,
// the way the worker would: output while the line takes it, input when it
// is readable, the line's own watch.
void CharsetLine::Probe() {
  std::string request(ProbeRequest());
  ReportScanner scanner;
  const auto deadline = steady_clock::now() + probeBound_;
  bool carrier = false;
  for (;;) {
    if (!request.empty() || inner_->HasOwnOutput())
      request.erase(0, inner_->Write(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
    carrier = (inner_->ModemInputs() & reg::kMsrDcd) != 0;
    if (!carrier || scanner.Outstanding() == 0) break;
    const auto now = steady_clock::now();
    if (now >= deadline) break;

    const WaitSet ws = inner_->Wait();
    LinePollSet p = PollSetFor(ws, kept_.size() < kKeptLimit, !request.empty() || inner_->HasOwnOutput());
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (ws.periodMs >= 0) wait = std::min(wait, std::chrono::milliseconds(ws.periodMs));
    const int r = poll(p.fds, p.nfds, static_cast<int>(wait.count()));
    if (r < 0) continue;  // EINTR
    if (p.InputReady()) {
      raw_.clear();
      inner_->Read(raw_);
      scanner.Feed(raw_.data(), raw_.size(), kept_);
    }
    if (p.WatchReady() || (r == 0 && ws.periodMs >= 0)) inner_->Watch();
  }

  const std::vector<CursorReport> reports = scanner.Reports();
  coding_ = AnswersAsUtf8(reports) ? Charset::kUtf8 : Charset::kCp437;
  // A terminal slower than the bound may still answer, or be half-way
  // through an answer; its answers are taken out when they come instead of
  // reaching the door as keys.
  late_ = std::move(scanner);
  if (late_.Holding()) lateHeldUntil_ = steady_clock::now() + lateAnswerGap_;
  if (!carrier) return;
  // The probe is never left half-sent on the caller's screen.
  pending_ = request + ProbeCleanup(reports);
  FlushPending();
  const std::string port = "COM" + std::to_string(com_) + ": ";
  if (coding_ == Charset::kUtf8)
    announce_(port + "the caller's terminal shows UTF-8; the line carries UTF-8 (charset=auto)");
  else if (reports.size() >= static_cast<size_t>(kProbeReports))
    announce_(port + "the caller's terminal shows code page 437 (charset=auto)");
  else
    announce_(port + "the caller's terminal did not answer within " + Seconds(probeBound_) +
              "; the line stays code page 437 (charset=auto)");
}

Line::WaitSet CharsetLine::Wait() const {
  WaitSet w = inner_->Wait();
  if (!kept_.empty() && doorTalking_ && keptReady_.valid()) w.readFd = keptReady_.fd();
  if (late_.Holding()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(lateHeldUntil_ - steady_clock::now());
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
    w.periodMs = w.periodMs < 0 ? ms : std::min(w.periodMs, ms);
  }
  return w;
}

void CharsetLine::Read(std::vector<RxByte>& out) {
  raw_.clear();
  raw_.swap(kept_);
  if (!raw_.empty() && doorTalking_) {
    Deliver(raw_, out);
    return;
  }
  // What was kept has been looked through already; only what the line
  // brings now may carry an answer, or the rest of one begun.
  const size_t seen = raw_.size();
  inner_->Read(raw_);
  if (late_.Outstanding() > 0 && raw_.size() > seen) {
    scanned_.assign(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(seen));
    late_.Feed(raw_.data() + seen, raw_.size() - seen, scanned_);
    raw_.swap(scanned_);
    if (late_.Holding()) lateHeldUntil_ = steady_clock::now() + lateAnswerGap_;
  }
  Deliver(raw_, out);
}

void CharsetLine::Watch() {
  // The caller's own ESC, or an answer broken off: what was held goes to
  // the door, behind what it already has and ahead of what comes next.
  if (late_.Holding() && steady_clock::now() >= lateHeldUntil_) late_.Release(kept_);
  inner_->Watch();
}

void CharsetLine::Deliver(const std::vector<RxByte>& raw, std::vector<RxByte>& out) {
  if (coding_ != Charset::kUtf8) {
    out.insert(out.end(), raw.begin(), raw.end());
    return;
  }
  for (size_t i = 0; i < raw.size();) {
    text_.clear();
    if (raw[i].errors) {
      // A byte the line marked broken is no part of a character.
      decoder_.Flush(text_);
      for (char c : text_) out.push_back({static_cast<uint8_t>(c), 0});
      out.push_back(raw[i++]);
      continue;
    }
    wire_.clear();
    for (; i < raw.size() && !raw[i].errors; ++i) wire_ += static_cast<char>(raw[i].ch);
    decoder_.Decode(reinterpret_cast<const uint8_t*>(wire_.data()), wire_.size(), text_);
    for (char c : text_) out.push_back({static_cast<uint8_t>(c), 0});
  }
}

bool CharsetLine::FlushPending() {
  if (pending_.empty()) return true;
  pending_.erase(0, inner_->Write(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size()));
  return pending_.empty();
}

size_t CharsetLine::Write(const uint8_t* data, size_t n) {
  if (n > 0) doorTalking_ = true;
  if (!FlushPending()) return 0;
  if (coding_ != Charset::kUtf8 || n == 0) return inner_->Write(data, n);
  wire_.clear();
  encoder_.Encode(data, n, wire_);
  const size_t took = inner_->Write(reinterpret_cast<const uint8_t*>(wire_.data()), wire_.size());
  // The characters whose bytes the line began to take are taken; the rest
  // of the last one waits in pending_.
  size_t chars = 0, end = 0;
  while (end < took) end += encoder_.Of(data[chars++]).size();
  pending_.assign(wire_, took, end - took);
  return chars;
}

std::unique_ptr<Line> MakeCharsetLine(std::unique_ptr<Line> inner, Charset charset, int com, Announce announce) {
  if (charset == Charset::kCp437) return inner;
  return std::make_unique<CharsetLine>(std::move(inner), charset, com, std::move(announce));
}

}  // namespace pc::uart
