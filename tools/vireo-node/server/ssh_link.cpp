#include "tools/vireo-node/server/ssh_link.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/posix/fd.h"

namespace vnode::server {
namespace {

using Fd = pc::posix::Fd;

// What waits for the door before the caller's bytes are left in libssh's
// channel (and its window stops growing), and the most read from the door
// at once.
constexpr size_t kMostToDoor = 65536;
constexpr size_t kChunk = 16384;

std::string Errno() { return std::strerror(errno); }

// The host key: read, or made and written 0600 beside its final name and
// then put there, so that a key is never half there.
std::optional<std::string> LoadHostKey(const std::string& path, ssh_key& key) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return path + " is not a file";
    if (st.st_uid != ::geteuid()) return "the host key " + path + " does not belong to this user";
    if (st.st_mode & 077) return "the host key " + path + " may be read by others (chmod 600 " + path + ")";
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
      return "cannot read the host key " + path;
    return std::nullopt;
  }
  if (errno != ENOENT) return "cannot use the host key " + path + ": " + Errno();
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return "cannot make a host key";
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
    ssh_key_free(key);
    key = nullptr;
    return "cannot write out the host key";
  }
  const std::string pem = text;
  ssh_string_free_char(text);
  const std::string tmp = path + ".new";
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  bool ok = fd.valid() && ::write(fd.get(), pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) &&
            ::fsync(fd.get()) == 0 && fd.Close() == 0;
  const std::string why = Errno();
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    ssh_key_free(key);
    key = nullptr;
    return "cannot write the host key " + path + ": " + why;
  }
  return std::nullopt;
}

// --ssh-users: "NAME KEYTYPE BASE64 [COMMENT]" a line, '#' a comment.
using Users = std::multimap<std::string, ssh_key>;
std::optional<std::string> LoadUsers(const std::string& path, Users& users) {
  std::ifstream in(path);
  if (!in) return "cannot read " + path + ": " + Errno();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string name, type, key;
    if (!(words >> name) || name[0] == '#') continue;
    const std::string at = path + ": line " + std::to_string(number) + ": ";
    if (!AcceptableName(name)) return at + "the name must be 1 to 30 printable characters";
    if (!(words >> type >> key)) return at + "a name needs a key type and a key (NAME ssh-ed25519 AAAA...)";
    ssh_key k = nullptr;
    const enum ssh_keytypes_e kind = ssh_key_type_from_name(type.c_str());
    if (kind == SSH_KEYTYPE_UNKNOWN || ssh_pki_import_pubkey_base64(key.c_str(), kind, &k) != SSH_OK)
      return at + "the key of " + name + " cannot be read";
    users.emplace(name, k);
  }
  return std::nullopt;
}

class Link;

class Server final : public SshServer {
 public:
  ~Server() override {
    if (bind_) ssh_bind_free(bind_);
    for (auto& [name, key] : users_) ssh_key_free(key);
  }
  std::optional<std::string> Open(const SshSettings& s) {
    ssh_init();
    restricted_ = !s.usersFile.empty();
    if (restricted_)
      if (auto e = LoadUsers(s.usersFile, users_)) return e;
    ssh_key key = nullptr;
    if (auto e = LoadHostKey(s.hostKey, key)) return e;
    bind_ = ssh_bind_new();
    // The bind owns the key from here.
    if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
      ssh_key_free(key);
      return "cannot use the host key " + s.hostKey;
    }
    // This server's settings are its own, not the system's libssh ones.
    const bool no = false;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);
    return std::nullopt;
  }
  std::unique_ptr<SshLink> Accept(int fd, const std::vector<std::string>& doors, std::string& error) override;

  bool Restricted() const { return restricted_; }
  bool KnownKey(const std::string& user, ssh_key key) const {
    auto [from, to] = users_.equal_range(user);
    for (auto it = from; it != to; ++it)
      if (ssh_key_cmp(it->second, key, SSH_KEY_CMP_PUBLIC) == 0) return true;
    return false;
  }

 private:
  ssh_bind bind_ = nullptr;
  bool restricted_ = false;
  Users users_;
};

class Link final : public SshLink {
 public:
  Link(const Server& server, std::vector<std::string> doors) : server_(server) {
    caller_.kind = LineKind::kSsh;
    if (!doors.empty()) caller_.door = doors.front();
  }
  ~Link() override {
    if (event_) {
      ssh_event_remove_session(event_, session_);
      ssh_event_free(event_);
    }
    if (session_) {
      if (channel_) ssh_channel_free(channel_);
      // Said only to a client we cut short: one that closed the connection
      // itself has heard all it needs.
      if (!closed_) ssh_disconnect(session_);
      ssh_free(session_);
    }
  }

  std::optional<std::string> Start(ssh_bind bind, int fd) {
    session_ = ssh_new();
    if (!session_) return "cannot make an SSH session";
    // libssh closes its descriptor with the session; ours stays the loop's.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return "cannot take the connection: " + Errno();
    if (ssh_bind_accept_fd(bind, session_, own) != SSH_OK) {
      ::close(own);
      return std::string("cannot take the connection: ") + ssh_get_error(bind);
    }
    ssh_set_blocking(session_, 0);
    serverCb_ = {};
    serverCb_.userdata = this;
    serverCb_.auth_none_function = [](ssh_session, const char* user, void* self) {
      return static_cast<Link*>(self)->Authenticated(user, !static_cast<Link*>(self)->server_.Restricted());
    };
    serverCb_.auth_password_function = [](ssh_session, const char* user, const char*, void* self) {
      // The password is not looked at: the door is its own login.
      return static_cast<Link*>(self)->Authenticated(user, !static_cast<Link*>(self)->server_.Restricted());
    };
    serverCb_.auth_pubkey_function = [](ssh_session, const char* user, ssh_key key, char state, void* self) {
      auto* l = static_cast<Link*>(self);
      if (!l->server_.KnownKey(user, key)) return static_cast<int>(SSH_AUTH_DENIED);
      // A key offered is acceptable; one signed is the user's.
      if (state == SSH_PUBLICKEY_STATE_NONE) return static_cast<int>(SSH_AUTH_SUCCESS);
      return l->Authenticated(user, state == SSH_PUBLICKEY_STATE_VALID);
    };
    serverCb_.channel_open_request_session_function = [](ssh_session, void* self) {
      return static_cast<Link*>(self)->OpenChannel();
    };
    ssh_callbacks_init(&serverCb_);
    ssh_set_server_callbacks(session_, &serverCb_);
    ssh_set_message_callback(
        session_, [](ssh_session, ssh_message m, void* self) { return static_cast<Link*>(self)->Message(m); }, this);
    ssh_set_auth_methods(session_, server_.Restricted()
                                       ? SSH_AUTH_METHOD_PUBLICKEY
                                       : SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
    if (ssh_handle_key_exchange(session_) == SSH_ERROR) return std::string("key exchange: ") + ssh_get_error(session_);
    event_ = ssh_event_new();
    if (!event_ || ssh_event_add_session(event_, session_) != SSH_OK) return "cannot follow the SSH session";
    return std::nullopt;
  }

  void Readable() override { Poll(); }
  void Writable() override { Poll(); }
  bool WantsWrite() const override { return session_ && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING); }

  bool Ready() const override { return !failed_ && authenticated_ && shell_; }
  bool Failed() const override { return failed_; }
  const std::string& failure() const override { return failure_; }
  Caller Result() const override { return caller_; }

  void Refuse(const std::string& line) override {
    closing_ = true;
    CloseBridge();
    if (channel_ && shell_) {
      const std::string text = line + "\r\n";
      ssh_channel_write(channel_, text.data(), static_cast<uint32_t>(text.size()));
      EndChannel(1);
    } else {
      ended_ = true;  // nothing to say it on: the session just ends
    }
  }

  int DoorEnd() const override { return doorEnd_.get(); }
  // Our copy of the door's end is kept while the door runs, for the chat
  // that may follow it on the same bridge; the bridge's end is heard once
  // the door has ended and it is closed.
  void DoorStarted() override {}
  int BridgeFd() const override { return bridge_.get(); }
  uint32_t BridgeEvents() const override {
    if (!bridge_.valid()) return 0;
    uint32_t events = EPOLLRDHUP;
    // The door's bytes are read only as the caller's window and the
    // connection take them.
    if (!bridgeEof_ && channel_ && ssh_channel_window_size(channel_) > 0 && !WantsWrite()) events |= EPOLLIN;
    if (!toDoor_.empty()) events |= EPOLLOUT;
    return events;
  }
  void BridgeReady(uint32_t events) override {
    if (events & EPOLLOUT) FlushToDoor();
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) FromDoor();
  }
  void DropCarrier() override {
    if (bridge_.valid()) ::shutdown(bridge_.get(), SHUT_WR);
  }
  void DoorEnded(int exitCode, const std::string& farewell) override {
    doorEnd_.Reset();
    doorEnded_ = true;
    exitCode_ = exitCode;
    farewell_ = farewell;
    FromDoor();
  }
  // Once our end of the channel is sent, the caller's client closes its
  // own, having heard the exit status, and then the connection; a
  // disconnect of ours before that would be an error to it.
  bool Finished() const override { return failed_ || closed_ || ended_; }
  bool Gone() const override { return gone_; }

  void Pump() override {
    if (!session_ || failed_) return;
    // What libssh kept back while the door was full.
    if (channel_ && bridge_.valid() && toDoor_.size() < kMostToDoor) {
      char buf[kChunk];
      const int n = ssh_channel_read_nonblocking(channel_, buf, sizeof buf, 0);
      if (n > 0) ToDoor(buf, static_cast<size_t>(n));
    }
    FlushToDoor();
    if (doorEnded_ && bridgeEof_ && !channelEnded_) EndChannel(exitCode_);
  }

 private:
  friend class Server;

  void Fail(const std::string& why) {
    if (failed_) return;
    failed_ = true;
    failure_ = why;
    CloseBridge();
  }

  // The caller has gone: the door hears it as a hang-up.
  void CallerGone() {
    gone_ = true;
    CloseBridge();
  }
  void CloseBridge() {
    if (bridge_.valid()) ::shutdown(bridge_.get(), SHUT_RDWR);
  }

  void Poll() {
    if (!event_ || failed_) return;
    if (ssh_event_dopoll(event_, 0) == SSH_ERROR || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
      closed_ = true;
      if (Ready() || doorEnded_) CallerGone();
      else Fail(std::string("the SSH session ended: ") + ssh_get_error(session_));
    }
  }

  int Authenticated(const char* user, bool ok) {
    if (!ok) return SSH_AUTH_DENIED;
    authenticated_ = true;
    caller_.name = user ? user : "";
    return SSH_AUTH_SUCCESS;
  }

  // What the server callbacks leave: keyboard-interactive (accepted
  // without a question unless only the listed users may come in), and any
  // other request, refused.
  int Message(ssh_message m) {
    if (ssh_message_type(m) == SSH_REQUEST_AUTH && ssh_message_subtype(m) == SSH_AUTH_METHOD_INTERACTIVE &&
        !server_.Restricted()) {
      Authenticated(ssh_message_auth_user(m), true);
      ssh_message_auth_reply_success(m, 0);
      return 0;
    }
    return 1;
  }

  ssh_channel OpenChannel() {
    if (channel_ || !authenticated_) return nullptr;
    channel_ = ssh_channel_new(session_);
    if (!channel_) return nullptr;
    channelCb_ = {};
    channelCb_.userdata = this;
    channelCb_.channel_pty_request_function = [](ssh_session, ssh_channel, const char* term, int width, int height, int,
                                                 int, void* self) {
      auto* l = static_cast<Link*>(self);
      l->caller_.terminal = term ? term : "";
      if (l->caller_.terminal.size() > 40) l->caller_.terminal.resize(40);
      l->caller_.columns = width;
      l->caller_.rows = height;
      return 0;
    };
    channelCb_.channel_pty_window_change_function = [](ssh_session, ssh_channel, int width, int height, int, int,
                                                       void* self) {
      auto* l = static_cast<Link*>(self);
      l->caller_.columns = width;
      l->caller_.rows = height;
      return 0;
    };
    channelCb_.channel_shell_request_function = [](ssh_session, ssh_channel, void* self) {
      return static_cast<Link*>(self)->Shell();
    };
    channelCb_.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t len, int, void* self) {
      return static_cast<Link*>(self)->FromCaller(static_cast<const char*>(data), len);
    };
    channelCb_.channel_eof_function = [](ssh_session, ssh_channel, void* self) {
      static_cast<Link*>(self)->CallerGone();
    };
    channelCb_.channel_close_function = [](ssh_session, ssh_channel, void* self) {
      static_cast<Link*>(self)->CallerGone();
    };
    ssh_callbacks_init(&channelCb_);
    ssh_set_channel_callbacks(channel_, &channelCb_);
    return channel_;
  }

  // The shell is the door: the bridge it will run on is made now.
  int Shell() {
    if (shell_) return -1;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      Fail("cannot make the bridge to the door: " + Errno());
      return -1;
    }
    bridge_.Reset(pair[0]);
    doorEnd_.Reset(pair[1]);
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    shell_ = true;
    return 0;
  }

  int FromCaller(const char* data, uint32_t len) {
    if (!bridge_.valid() || closing_) return static_cast<int>(len);  // nobody to hear it
    const size_t room = kMostToDoor - std::min(kMostToDoor, toDoor_.size());
    const size_t take = std::min<size_t>(len, room);
    ToDoor(data, take);
    FlushToDoor();
    return static_cast<int>(take);
  }
  void ToDoor(const char* data, size_t n) { toDoor_.append(data, n); }
  void FlushToDoor() {
    while (!toDoor_.empty() && bridge_.valid()) {
      const ssize_t n = ::send(bridge_.get(), toDoor_.data(), toDoor_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        toDoor_.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      toDoor_.clear();  // the door is gone
      return;
    }
  }

  // The door's bytes to the caller, as much as their window takes.
  void FromDoor() {
    while (bridge_.valid() && !bridgeEof_ && channel_ && !gone_) {
      const uint32_t window = ssh_channel_window_size(channel_);
      if (window == 0 || WantsWrite()) return;
      char buf[kChunk];
      const ssize_t n = ::recv(bridge_.get(), buf, std::min<size_t>(sizeof buf, window), MSG_DONTWAIT);
      if (n > 0) {
        if (ssh_channel_write(channel_, buf, static_cast<uint32_t>(n)) == SSH_ERROR) {
          CallerGone();
          return;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // The door's end is closed: every byte it sent has been read.
      bridgeEof_ = true;
    }
    if (gone_ && bridge_.valid()) bridgeEof_ = true;
  }

  void EndChannel(int exitCode) {
    if (channelEnded_ || !channel_) {
      channelEnded_ = true;
      return;
    }
    closing_ = true;
    if (!farewell_.empty()) {
      const std::string line = farewell_ + "\r\n";
      ssh_channel_write(channel_, line.data(), static_cast<uint32_t>(line.size()));
    }
    ssh_channel_request_send_exit_status(channel_, exitCode);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    channelEnded_ = true;
  }

  const Server& server_;
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  ssh_channel channel_ = nullptr;
  struct ssh_server_callbacks_struct serverCb_ {};
  struct ssh_channel_callbacks_struct channelCb_ {};
  Caller caller_;
  bool authenticated_ = false, shell_ = false;
  bool failed_ = false, gone_ = false, closing_ = false;
  bool closed_ = false;  // the connection is over
  bool doorEnded_ = false, bridgeEof_ = false, channelEnded_ = false, ended_ = false;
  int exitCode_ = 0;
  std::string farewell_;
  std::string failure_;
  Fd bridge_, doorEnd_;
  std::string toDoor_;
};

std::unique_ptr<SshLink> Server::Accept(int fd, const std::vector<std::string>& doors, std::string& error) {
  auto link = std::make_unique<Link>(*this, doors);
  if (auto e = link->Start(bind_, fd)) {
    error = *e;
    return nullptr;
  }
  return link;
}

}  // namespace

std::unique_ptr<SshServer> SshServer::Make(const SshSettings& settings, std::string& error) {
  auto server = std::make_unique<Server>();
  if (auto e = server->Open(settings)) {
    error = *e;
    return nullptr;
  }
  return server;
}

}  // namespace vnode::server
