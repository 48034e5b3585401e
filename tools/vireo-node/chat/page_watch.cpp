#include "tools/vireo-node/chat/page_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/remote/protocol.h"
#include "tools/vireo-node/hub/console_socket.h"
#include "tools/vireo-node/hub/door_link.h"

namespace vnode::chat {
namespace {

// The door binds its socket a moment before it listens on it: a socket
// that is there but refuses is tried again after these waits (the last one
// repeated) until the door has ended.
constexpr int kRetryMs[] = {5, 10, 20, 50, 100, 200, 500, 1000};

bool IsSocket(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

PageWatch::PageWatch(std::string path, pid_t door) : path_(std::move(path)), door_(door) {
  const size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  // Watched before the thread looks: a socket made in between is seen
  // either way.
  inotify_.Reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify_.valid()) {
    outcome_.note = std::string("cannot watch for the door's console: ") + std::strerror(errno);
  } else if (::inotify_add_watch(inotify_.get(), dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
    outcome_.note = "cannot watch " + dir + " for the door's console: " + std::strerror(errno);
    inotify_.Reset();
  }
  thread_ = std::thread([this] { Run(); });
}

PageWatch::~PageWatch() { Finish(); }

PageOutcome PageWatch::Finish() {
  if (!finished_) {
    finished_ = true;
    finish_.Wake();
    if (thread_.joinable()) thread_.join();
    link_.reset();
  }
  return outcome_;
}

bool PageWatch::TryConnect() {
  if (!IsSocket(path_)) return false;
  hub::ConsoleConnection c = hub::ConnectConsole(path_);
  if (!c.fd.valid()) {
    outcome_.note = c.error;
    return false;
  }
  // Someone else's console at the door's path says nothing of this door.
  if (c.peer != door_) {
    outcome_.note = path_ + " is served by process " + std::to_string(c.peer) + ", not by the door";
    return false;
  }
  link_ = std::make_unique<hub::DoorLink>("", "", 0, path_, std::move(c.fd));
  outcome_.followed = true;
  outcome_.note.clear();
  return true;
}

bool PageWatch::Read() {
  std::vector<uint8_t> buf(pc::remote::kMaxPacket + 64);
  std::vector<hub::Event> events;
  bool screen = false;
  for (;;) {
    const ssize_t n = ::recv(link_->fd(), buf.data(), buf.size(), MSG_DONTWAIT);
    // A door that ends before it read what the watch sent makes the first
    // read after it fail with ECONNRESET; what it sent before is still there.
    if (n < 0 && (errno == EINTR || errno == ECONNRESET)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    // One message at a time: the door's end comes in the same read as the
    // outcome before it, and takes the node's state with it.
    link_->Apply(buf.data(), static_cast<size_t>(n), events, screen);
    events.clear();
    switch (link_->node().state) {
      case hub::Node::State::kPaging:
        outcome_.paged = true;
        outcome_.answered = false;
        outcome_.from.clear();
        break;
      case hub::Node::State::kAnswered:
        outcome_.paged = outcome_.answered = true;
        outcome_.from = link_->node().answeredFrom;
        break;
      case hub::Node::State::kNotAnswered: outcome_.answered = false; break;
      default: break;
    }
    if (link_->ended()) return false;
  }
}

void PageWatch::Run() {
  size_t retry = 0;
  bool gone = false;  // the door's console has ended
  for (;;) {
    const bool linked = link_ != nullptr;
    if (!linked && !gone && TryConnect()) continue;
    int timeout = -1;
    // Without inotify the door's socket is looked for the same way.
    if (!linked && !gone && (!inotify_.valid() || IsSocket(path_))) {
      timeout = kRetryMs[retry];
      if (retry + 1 < std::size(kRetryMs)) ++retry;
    }
    struct pollfd fds[2] = {{finish_.fd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (linked && !gone) fds[1].fd = link_->fd();
    else if (!gone) fds[1].fd = inotify_.get();
    const int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) return;
    if (fds[1].revents && linked) {
      gone = !Read();
    } else if (fds[1].revents) {
      char events[4096];
      while (::read(inotify_.get(), events, sizeof events) > 0) {
      }
    }
    if (fds[0].revents) {
      // The door has ended: what it sent before is all in the socket.
      if (link_ && !gone) Read();
      return;
    }
  }
}

}  // namespace vnode::chat
