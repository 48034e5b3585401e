#include "tools/vireo-node/hub/door_link.h"

#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <utility>

#include "platform/remote/protocol.h"

namespace vnode::hub {
namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

// "name=value" NUL "name=value" NUL ...; a part without "=" is skipped.
Fields ReadFields(const uint8_t* p, size_t n) {
  Fields f;
  size_t start = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && p[i] != 0) continue;
    const std::string part(reinterpret_cast<const char*>(p) + start, i - start);
    const size_t eq = part.find('=');
    if (eq != std::string::npos) f[part.substr(0, eq)] = CleanText(part.substr(eq + 1));
    start = i + 1;
  }
  return f;
}

std::string Get(const Fields& f, std::string_view name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

// A number the door sent; otherwise when it is missing or no number.
int64_t Number(const Fields& f, std::string_view name, int64_t otherwise) {
  const std::string v = Get(f, name);
  if (v.empty() || v.size() > 18 || v.find_first_not_of("-0123456789") != std::string::npos) return otherwise;
  try {
    return std::stoll(v);
  } catch (const std::exception&) {
    return otherwise;
  }
}

uint8_t SourceByte(Source source) {
  switch (source) {
    case Source::kConsole: return pc::remote::kSourceConsole;
    case Source::kAttach: return pc::remote::kSourceAttach;
    case Source::kWeb: return pc::remote::kSourceWeb;
    case Source::kNotification: return pc::remote::kSourceNotification;
    case Source::kMqtt: return pc::remote::kSourceMqtt;
  }
  return pc::remote::kSourceAttach;
}

// The length of the UTF-8 sequence that starts at s[i], 0 when it is not a
// valid one.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  // Overlong forms, surrogates and what lies beyond Unicode.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = Utf8Length(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const auto b = static_cast<uint8_t>(text[i]);
    if (len == 1 && (b < 0x20 || b == 0x7F)) out += '?';
    else out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string WithoutColourCodes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 3 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      i += 3;
      continue;
    }
    out += text[i];
  }
  return out;
}

DoorLink::DoorLink(std::string id, std::string host, int number, std::string path, pc::posix::Fd fd)
    : fd_(std::move(fd)), path_(std::move(path)), buf_(pc::remote::kMaxPacket + 64) {
  node_.id = std::move(id);
  node_.host = std::move(host);
  node_.number = number;
  Send({pc::remote::kWatchOnly});
}

Event DoorLink::Made(Event::Kind kind, int64_t timeMs) const {
  Event e;
  e.kind = kind;
  e.node = node_;
  e.timeMs = timeMs;
  if (kind == Event::Kind::kAnswered) e.from = node_.answeredFrom;
  return e;
}

bool DoorLink::Take(std::vector<Event>& events, bool& screenChanged) {
  if (ended_ && !fd_.valid()) return false;
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buf_.data(), buf_.size(), MSG_DONTWAIT);
    if (n > 0) {
      Apply(buf_.data(), static_cast<size_t>(n), events, screenChanged);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    // The socket's end: a door killed before it could say goodbye.
    if (!ended_) End(-1, events);
    fd_.Reset();
    return false;
  }
}

void DoorLink::Apply(const uint8_t* msg, size_t n, std::vector<Event>& events, bool& screenChanged) {
  if (n == 0 || ended_) return;
  switch (msg[0]) {
    case pc::remote::kInfo: ApplyInfo(msg + 1, n - 1, events); break;
    case pc::remote::kState: ApplyState(msg + 1, n - 1, events); break;
    case pc::remote::kFrame: ApplyFrame(msg, n, screenChanged); break;
    case pc::remote::kEnded:
      if (n >= 5) {
        const uint32_t code = msg[1] | msg[2] << 8 | msg[3] << 16 | static_cast<uint32_t>(msg[4]) << 24;
        End(static_cast<int32_t>(code), events);
      } else {
        End(-1, events);
      }
      break;
    default: break;  // 'P' is for watch; the 'S' of a page says more
  }
}

void DoorLink::ApplyInfo(const uint8_t* p, size_t n, std::vector<Event>& events) {
  const Fields f = ReadFields(p, n);
  Node before = node_;
  if (const int64_t number = Number(f, "node", 0); number >= 1 && number <= 255)
    node_.number = static_cast<int>(number);
  if (f.count("program")) node_.program = Get(f, "program");
  if (f.count("caller")) node_.caller = Get(f, "caller");
  if (f.count("line")) node_.line = Get(f, "line");
  node_.address = Get(f, "address");
  node_.timeLeft = static_cast<int>(Number(f, "timeleft", node_.timeLeft));
  node_.bbsIsUs = Get(f, "bbs") == "vireo-node";
  if (!started_) {
    // What the door told of its past came before: the node is shown as it
    // is, and a page still counting down is news to whoever hears of it.
    started_ = true;
    events.push_back(Made(Event::Kind::kDoorStarted, NowMs()));
    if (node_.state == Node::State::kPaging) events.push_back(Made(Event::Kind::kPaging, node_.pageStartedMs));
    return;
  }
  // The time left changes every second; a tile shows its minutes.
  const bool changed = before.number != node_.number || before.program != node_.program ||
                       before.caller != node_.caller || before.line != node_.line || before.address != node_.address ||
                       before.bbsIsUs != node_.bbsIsUs || before.timeLeft / 60 != node_.timeLeft / 60;
  if (changed) events.push_back(Made(Event::Kind::kInfoChanged, NowMs()));
}

void DoorLink::ApplyState(const uint8_t* p, size_t n, std::vector<Event>& events) {
  const Fields f = ReadFields(p, n);
  const std::string event = Get(f, "event");
  const int64_t at = Number(f, "at", NowMs());
  // Before the first 'I' the door tells its past: the node takes it in, and
  // no event is made of it.
  const bool live = started_ && Get(f, "replay") != "1";
  auto emit = [&](Event::Kind kind) {
    if (live) events.push_back(Made(kind, at));
  };
  if (event == "paging") {
    const int64_t started = Number(f, "started", at);
    if (node_.state == Node::State::kPaging && node_.pageStartedMs == started) return;
    node_.state = Node::State::kPaging;
    node_.operatorNumber = static_cast<int>(Number(f, "operator", 0));
    node_.operatorHandle = WithoutColourCodes(Get(f, "handle"));
    node_.reason = Get(f, "reason");
    node_.seconds = static_cast<int>(Number(f, "seconds", 0));
    node_.tunePath = Get(f, "tune");
    node_.pageStartedMs = started;
    node_.answeredFrom.clear();
    emit(Event::Kind::kPaging);
  } else if (event == "answered") {
    node_.state = Node::State::kAnswered;
    node_.answeredFrom = Get(f, "from");
    if (!SourceFromName(node_.answeredFrom)) node_.answeredFrom.clear();
    emit(Event::Kind::kAnswered);
  } else if (event == "not-answered") {
    node_.state = Node::State::kNotAnswered;
    emit(Event::Kind::kNotAnswered);
  } else if (event == "chat-begun") {
    node_.state = Node::State::kChat;
    emit(Event::Kind::kChatBegun);
  } else if (event == "chat-ended") {
    if (node_.state == Node::State::kChat) node_.state = Node::State::kWaiting;
    emit(Event::Kind::kChatEnded);
  }
}

void DoorLink::ApplyFrame(const uint8_t* p, size_t n, bool& screenChanged) {
  if (!watching_ || n < static_cast<size_t>(pc::remote::kFrameHeader)) return;
  const int rows = p[1];
  if (rows < 1 || rows > pc::remote::kMaxRows) return;
  const size_t cells = static_cast<size_t>(rows) * pc::remote::kColumns;
  if (n < pc::remote::kFrameHeader + cells * 2) return;
  Screen s;
  s.rows = rows;
  s.cursorRow = p[2];
  s.cursorColumn = p[3];
  s.cursorVisible = p[4] != 0;
  s.videoMode = p[5];
  s.cells.resize(cells);
  const uint8_t* c = p + pc::remote::kFrameHeader;
  for (size_t i = 0; i < cells; ++i) s.cells[i] = static_cast<uint16_t>(c[2 * i] | c[2 * i + 1] << 8);
  screen_ = std::move(s);
  screenChanged = true;
}

void DoorLink::End(int exitCode, std::vector<Event>& events) {
  ended_ = true;
  node_.exitCode = exitCode;
  // After an answer the BBS takes the caller; where that BBS is another
  // one, that is the last the hub can say. vireo-node as the BBS holds the
  // caller itself.
  node_.state =
      node_.state == Node::State::kAnswered && !node_.bbsIsUs ? Node::State::kBbsHasCaller : Node::State::kEnded;
  // A door that ends before it told anything was never shown: its end is
  // the only news.
  events.push_back(Made(Event::Kind::kDoorEnded, NowMs()));
}

bool DoorLink::Send(std::vector<uint8_t> msg) {
  if (ended_ || !fd_.valid()) return false;
  if (outbox_.size() >= kMaxWaiting) return false;
  outbox_.push_back(std::move(msg));
  Flush();
  return true;
}

void DoorLink::Flush() {
  while (!outbox_.empty() && fd_.valid()) {
    const std::vector<uint8_t>& m = outbox_.front();
    const ssize_t n = ::send(fd_.get(), m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return;
    // Sent, or the door is gone (its end comes on the reading side).
    outbox_.pop_front();
    if (n < 0) outbox_.clear();
  }
}

bool DoorLink::SendKey(uint8_t ch, uint8_t scan, Source source) {
  return Send({pc::remote::kKey, ch, scan, SourceByte(source)});
}

bool DoorLink::WatchScreen(bool on) {
  if (ended_ || !fd_.valid()) return false;
  watching_ = on;
  if (!on) screen_.reset();
  return Send({on ? pc::remote::kFramesAgain : pc::remote::kWatchOnly});
}

}  // namespace vnode::hub
