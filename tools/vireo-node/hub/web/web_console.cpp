// The web console's server: routes, the gate every request passes, the
// WebSocket clients and the one thread that writes to them.
//
// civetweb runs each connection on a thread of its pool; the hub calls the
// listener on its own thread. Neither ever writes to a browser: they queue
// messages, and the writer thread sends them, so a slow browser holds up
// nobody but itself and the writer. Hub calls are never made while the
// console's lock is held (a hub may call the listener from inside them).
#include "tools/vireo-node/hub/web/web_console.h"

#include <civetweb.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tools/vireo-node/hub/web/bind_address.h"
#include "tools/vireo-node/hub/web/messages.h"
#include "tools/vireo-node/hub/web/request_policy.h"
#include "tools/vireo-node/hub/web/screen_updates.h"
#include "tools/vireo-node/hub/web/secrets.h"
#include "tools/vireo-node/hub/web/sign_in.h"
#include "tools/vireo-node/hub/web/tls_relay.h"
#include "tools/vireo-node/hub/web/token_file.h"
#include "tools/vireo-node/hub/web/tune_cache.h"

namespace vnode::hub::web {
namespace {

using nlohmann::json;

constexpr const char* kCookie = "vireo_session";
// Each open WebSocket keeps one of the server's 40 threads, so 16 browsers leave 24 for ordinary
// requests.
constexpr size_t kMaxClients = 16;      // browsers on the WebSocket at once
constexpr size_t kMaxQueued = 1024;     // messages waiting for one browser
constexpr size_t kMaxFormBytes = 4096;  // a sign-in form
constexpr size_t kMaxAssetBytes = 2 << 20;
constexpr auto kSessionSweep = std::chrono::minutes(1);

// The pages, and the assets anybody may fetch: what the sign-in page needs.
constexpr const char* kPages[] = {"signin.html", "board.html", "node.html", "pages.html"};
const std::set<std::string, std::less<>> kPublicAssets = {"app.css", "signin.js", "screen.ttf", "icon.svg"};

struct Asset {
  std::string body;
  std::string type;
  std::string etag;
};

// Goes by what follows the last dot, so app.min.js is a script. The comparison is in lower case
// only, which suits the names AssetName lets through.
std::string TypeOf(const std::string& name) {
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ttf") return "font/ttf";
  if (ext == "json" || ext == "webmanifest") return "application/json";
  return "application/octet-stream";
}

// Decides which directory entries are loaded. Refusing a leading dot also leaves out the entries
// for the directory itself and its parent.
bool AssetName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

// False for anything but a regular file of at most 2097152 bytes that is still as long as it was
// when examined. On false, out may hold part of the file.
bool ReadSmallFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxAssetBytes;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < out.size()) {
      ssize_t r = ::read(fd, out.data() + got, out.size() - got);
      if (r < 0 && errno == EINTR) continue;
      ok = r > 0;
      if (ok) got += static_cast<size_t>(r);
    }
  }
  ::close(fd);
  return ok;
}

// Every file of the assets directory, read now: a console serves what it
// started with, whatever happens to the directory later.
bool LoadAssets(const std::string& dir, const std::string& fontFile, std::map<std::string, Asset, std::less<>>& out,
                std::string& error) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    error = "cannot read the web console's files in " + dir + ": " + std::strerror(errno);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!AssetName(name)) continue;
    Asset a;
    // An entry that cannot be read, is too large or is a directory is passed over quietly. Only
    // the pages are required, and they are checked for after the loop.
    if (!ReadSmallFile(dir + "/" + name, a.body)) continue;
    a.type = TypeOf(name);
    a.etag = "\"" + Sha256Hex(a.body).substr(0, 32) + "\"";
    out[name] = std::move(a);
  }
  ::closedir(d);
  for (const char* page : kPages) {
    if (!out.count(page)) {
      error = "the web console's files in " + dir + " lack " + page;
      return false;
    }
  }
  Asset font;
  // Replaces a screen.ttf from the directory. A font file that cannot be read is no error: the
  // directory's own, if there is one, stays.
  if (!fontFile.empty() && ReadSmallFile(fontFile, font.body)) {
    font.type = "font/ttf";
    font.etag = "\"" + Sha256Hex(font.body).substr(0, 32) + "\"";
    out["screen.ttf"] = std::move(font);
  }
  return true;
}

std::string StatusText(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// What a handler gives back. Route fills in webSocket and headOnly afterwards, so handlers need
// not know about HEAD or the policy header.
struct Response {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  std::string headers;    // more lines, each ending in CR LF
  std::string webSocket;  // the console's WebSocket as the page names it, for the policy
  bool headOnly = false;
};

// The whole answer in one go. Also used before a WebSocket handshake, where
// civetweb's own header calls refuse to work, so the lines are written here.
int Send(mg_connection* conn, const Response& r) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + StatusText(r.status) + "\r\n";
  head += SecurityHeaders(r.webSocket);
  // These two statuses carry no body, so nothing is said about one. A HEAD answer does give the
  // length that the same GET would have.
  if (r.status != 204 && r.status != 304) {
    head += "Content-Type: " + r.type + "\r\n";
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  head += r.headers;
  // Nothing is stored by the browser unless the handler has said otherwise in its own headers.
  if (r.headers.find("Cache-Control:") == std::string::npos) head += "Cache-Control: no-store\r\n";
  head += "Connection: close\r\n\r\n";
  mg_write(conn, head.data(), head.size());
  if (!r.headOnly && !r.body.empty()) mg_write(conn, r.body.data(), r.body.size());
  // A status is never 0, and civetweb takes that as handled by a request handler and as refused by
  // the WebSocket connect handler. Both uses of Send rely on it.
  return r.status;
}

Response Text(int status, std::string text) {
  Response r;
  r.status = status;
  r.body = std::move(text) + "\n";
  return r;
}

// 303 makes the browser fetch the new address with GET, even after a POST.
Response Redirect(const std::string& to, const std::string& headers = "") {
  Response r;
  r.status = 303;
  r.headers = "Location: " + to + "\r\n" + headers;
  return r;
}

std::string Header(const mg_connection* conn, const char* name) {
  const char* v = mg_get_header(conn, name);
  return v ? v : "";
}

// What the gate found out about a request.
struct Caller {
  std::string address;  // the browser's, as far as the console can tell
  bool secure = false;  // it came over HTTPS
  std::string host;     // as the browser named the console
  std::string origin;   // what its own pages' Origin is
  std::string session;  // the signed-in session's value, or empty
  std::string refusal;  // why the request is refused before anything else, or empty
  int refusalStatus = 0;
};

// One browser on the WebSocket. conn, session and address are set before the client is registered
// and do not change; out, watching and needsFull are touched under the console's m_; closed is
// guarded by writing. It is held by shared pointer, because the writer and a message handler may
// still be using it when the connection is taken off the list.
struct Client {
  const mg_connection* conn = nullptr;
  std::string session;
  std::string address;
  std::deque<std::string> out;
  std::set<std::string> watching;
  std::set<std::string> needsFull;  // watched nodes whose whole screen it has not had yet
  bool closeAsked = false;          // the writer is to close it
  bool closed = false;              // civetweb has closed it: no more writes
  std::mutex writing;               // held by the writer while it writes to it
};

class Console;
// The console whose server is being started on this thread: civetweb
// reports a failure to start without a connection to find it by.
thread_local Console* tStarting = nullptr;

// There is an entry only while somebody watches the node. last is the screen the watchers were
// last brought up to, and so the one the next difference is worked out from.
struct NodeScreen {
  int watchers = 0;
  std::optional<Screen> last;
};

// Requests enter at Request and Route; a WebSocket goes through Connect, Ready, Data for each
// message and Closed at the end. What these and the hub's events have to say to a browser is put
// in its queue by Queue, and Write sends it. Start is called once, and the destructor also copes
// with a Start that failed halfway.
class Console final : public WebConsole, public Listener {
 public:
  // civetweb counts its users: the library is set up with the first
  // console and let go with the last.
  Console(Hub& hub, WebOptions o, BindAddress bind, std::string token)
      : hub_(hub), o_(std::move(o)), bind_(std::move(bind)), signIn_(std::move(token)) {
    mg_init_library(0);
  }

  ~Console() override {
    // The order matters. The hub lets go first, so no event arrives in a console that is being
    // taken down. The writer ends before mg_stop frees the connections it writes to. mg_stop waits
    // for the server's threads, which may be asking the relay for a peer, so the relay goes only
    // after that.
    hub_.RemoveListener(this);
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (ctx_) mg_stop(ctx_);
    relay_.reset();
    mg_exit_library();
  }

  bool Start(std::string& error) {
    if (!LoadAssets(o_.assetsDir, o_.fontFile, assets_, error)) return false;
    const bool tls = !o_.tlsCert.empty();
    if (!tls && bind_.ipv6) {
      error =
          bind_.HostPort() + ": the HTTP server has no IPv6 of its own; give an IPv4 address, or HTTPS (--tls-cert)";
      return false;
    }
    // With TLS the server gets a loopback port of the system's choosing, and only the relay
    // listens on the address the operator gave.
    const std::string listen = tls ? std::string("127.0.0.1:0") : bind_.ListenSpec(false);
    const char* options[] = {"listening_ports",
                             listen.c_str(),
                             "num_threads",
                             "40",
                             "request_timeout_ms",
                             "15000",
                             "enable_keep_alive",
                             "no",
                             "enable_websocket_ping_pong",
                             "yes",
                             "websocket_timeout_ms",
                             "30000",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = [](const mg_connection* conn, const char* message) {
      // Runs on whichever thread has something to report. With a connection the console is found
      // through the server's user data; during the start only tStarting can name it. Returning 1
      // tells civetweb that the message has been dealt with.
      auto* self = conn ? static_cast<Console*>(mg_get_user_data(mg_get_context(conn))) : tStarting;
      if (self) self->ServerMessage(message);
      return 1;
    };
    startMessage_.clear();
    // Set only around mg_start. It is thread-local, so consoles being started on other threads do
    // not mix up their messages.
    tStarting = this;
    ctx_ = mg_start(&callbacks, this, options);
    tStarting = nullptr;
    if (!ctx_) {
      error = "cannot serve on " + (tls ? std::string("a loopback port") : bind_.HostPort()) + ": " +
              (startMessage_.empty() ? "the HTTP server would not start" : startMessage_);
      return false;
    }
    mg_server_port ports[2] = {};
    if (mg_get_server_ports(ctx_, 2, ports) < 1) {
      error = "the HTTP server listens on no port";
      return false;
    }
    // The port really bound, which matters when 0 was asked for.
    port_ = ports[0].port;
    if (tls) {
      // port_ is still the inner port here and tells the relay where to connect. The next
      // assignment replaces it with the public one, which Url and the host check need.
      relay_ = TlsRelay::Start(bind_, port_, o_.tlsCert, o_.tlsKey, error);
      if (!relay_) return false;
      port_ = relay_->Port();
    }
    // The handlers are set once relay_ and port_ have their final values, as Examine reads both
    // without a lock.
    mg_set_websocket_handler(ctx_, "/ws", &Console::WsConnect, &Console::WsReady, &Console::WsData, &Console::WsClose,
                             this);
    mg_set_request_handler(ctx_, "/", &Console::Request, this);
    writer_ = std::thread([this] { Write(); });
    // The hub comes last: from here events may arrive on its thread, and all they touch is in
    // place.
    hub_.AddListener(this);

    std::string linkError;
    std::string link = NewSignInLink(linkError);
    // A missing link does not stop the console, as the token still works for signing in.
    if (link.empty()) {
      Log("no sign-in link: " + linkError);
    } else {
      Log("listening at " + Url() + "; sign in within 10 minutes, once, at " + link + " (or with the token in " +
          o_.stateDir + "/web-token)");
    }
    return true;
  }

  // Ends in a slash in every case, because NodeUrl and NewSignInLink simply append to it.
  std::string Url() const override {
    if (!o_.publicUrl.empty()) return o_.publicUrl.back() == '/' ? o_.publicUrl : o_.publicUrl + "/";
    std::string host = bind_.host;
    if (bind_.wildcard) {
      // The rest of the array is zero and gethostname gets one byte less than there is, so the
      // name is terminated even if it is cut short.
      char name[256] = "localhost";
      ::gethostname(name, sizeof name - 1);
      host = name;
    } else if (bind_.ipv6) {
      host = "[" + host + "]";
    }
    return std::string(relay_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + "/";
  }

  int Port() const override { return port_; }

  std::string NewSignInLink(std::string& error) override {
    std::string secret = signIn_.NewLink(error);
    if (secret.empty()) return "";
    // The secret comes after the #, a part that browsers do not send with the request for the
    // page. It reaches SignInWithLink in the body of a POST, as the field once.
    return Url() + "signin#once=" + secret;
  }

  std::string NodeUrl(const std::string& nodeId) const override { return Url() + "node/" + nodeId; }

  // ---- the hub's side ----------------------------------------------------

  void OnEvent(const Event& event) override {
    // A page for the operator will soon want its tune. Prepare only queues the path, so the hub's
    // thread is not held up by the rendering.
    if (event.kind == Event::Kind::kPaging && !event.node.remote && !event.node.tunePath.empty()) {
      tunes_.Prepare(event.node.tunePath);
    }
    json j = {{"t", "node"},
              {"kind", EventName(event.kind)},
              {"node", NodeJson(event.node, TuneUrl(event.node))},
              {"from", event.from},
              {"timeMs", event.timeMs}};
    // Turned into text once, before the lock is taken, and the same text is queued for every
    // browser.
    std::string text = j.dump();
    {
      std::lock_guard lock(m_);
      for (auto& [conn, c] : clients_) Queue(*c, text);
      // Building the list of pages needs a call to the hub, which may not be made under m_, so
      // only a flag is set and the writer fetches the list. Several events close together then
      // cost one list.
      if (event.kind != Event::Kind::kInfoChanged && event.kind != Event::Kind::kDoorStarted) pagesDirty_ = true;
    }
    cv_.notify_all();
  }

  void OnScreen(const std::string& nodeId, const Screen& screen) override {
    {
      std::lock_guard lock(m_);
      TakeScreen(nodeId, screen);
    }
    cv_.notify_all();
  }

 private:
  // ---- the gate ------------------------------------------------------------

  Caller Examine(const mg_connection* conn) {
    const mg_request_info* ri = mg_get_request_info(conn);
    Caller c;
    c.address = ri->remote_addr;
    c.host = Header(conn, "Host");
    if (relay_) {
      // With the relay, every connection comes from loopback, and its port leads to the browser's
      // address. A program that connects to the inner port directly has no entry there and is
      // refused.
      c.address = std::string(ri->remote_addr) == "127.0.0.1" ? relay_->PeerOf(ri->remote_port) : "";
      if (c.address.empty()) {
        c.refusal = "this console is served over HTTPS only";
        c.refusalStatus = 403;
        return c;
      }
      c.secure = true;
    } else if (o_.behindProxy) {
      std::string forwarded = LastForwardedFor(Header(conn, "X-Forwarded-For"));
      if (!forwarded.empty()) c.address = forwarded;
      c.secure = Header(conn, "X-Forwarded-Proto") == "https";
      std::string forwardedHost = Header(conn, "X-Forwarded-Host");
      if (!forwardedHost.empty()) c.host = forwardedHost;
    }
    // Comes before the cookie is looked at, so a request for another host name neither uses nor
    // prolongs a session. It also means that the host put into the policy header by Route has
    // passed this check.
    if (!HostAllowed(c.host, bind_, port_)) {
      c.refusal = "this console does not answer to that host name";
      c.refusalStatus = 421;
      return c;
    }
    c.origin = OwnOrigin(c.secure, c.host);
    std::string session = CookieValue(Header(conn, "Cookie"), kCookie);
    // A cookie whose session is not accepted counts as none at all: the caller goes on as not
    // signed in, and is not refused here.
    if (!session.empty() && signIn_.Touch(session)) c.session = session;
    return c;
  }

  // Asked for the POSTs and the WebSocket, which a page of another site could otherwise start with
  // the browser's cookie. The GET routes do not ask.
  bool SameOrigin(const mg_connection* conn, const Caller& c) {
    return RequestFromOwnPage(Header(conn, "Origin"), Header(conn, "Sec-Fetch-Site"), c.origin);
  }

  std::string SessionCookie(const std::string& value, const Caller& c) const {
    std::string cookie = std::string("Set-Cookie: ") + kCookie + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
    // An empty value with Max-Age=0 makes the browser drop the cookie. Name and path have to be
    // the same as when it was set, which is why both cases are built here.
    cookie += value.empty() ? "; Max-Age=0"
                            : "; Max-Age=" + std::to_string(std::chrono::seconds(SignIn::kSessionIdle).count());
    // Left out over plain HTTP, where browsers would not send such a cookie back.
    if (c.secure) cookie += "; Secure";
    return cookie + "\r\n";
  }

  // ---- HTTP ------------------------------------------------------------------

  static int Request(mg_connection* conn, void* self) { return Send(conn, static_cast<Console*>(self)->Route(conn)); }

  Response Route(mg_connection* conn) {
    const mg_request_info* ri = mg_get_request_info(conn);
    const std::string method = ri->request_method ? ri->request_method : "";
    const std::string path = ri->local_uri ? ri->local_uri : "/";
    Caller c = Examine(conn);
    // Refused callers get no further, whatever the path, so the handlers can count on an address
    // and a host that were examined.
    if (!c.refusal.empty()) return Text(c.refusalStatus, c.refusal);
    const bool get = method == "GET" || method == "HEAD";
    const bool post = method == "POST";
    Response r = Handle(conn, path, get, post, c);
    r.headOnly = method == "HEAD";
    r.webSocket = (c.secure ? "wss://" : "ws://") + c.host;
    return r;
  }

  // The order of the tests is the access rule: signing in and the public assets come before the
  // session check, and whatever stands below it may take c.session as valid. A new route for
  // signed-in users belongs below.
  Response Handle(mg_connection* conn, const std::string& path, bool get, bool post, const Caller& c) {
    if (path == "/signin") {
      if (get) return SignInPage(200, "");
      if (post) return SignInWithToken(conn, c);
      return Text(405, "GET or POST only");
    }
    if (path == "/signin/link") {
      if (post) return SignInWithLink(conn, c);
      return Text(405, "POST only");
    }
    if (path.rfind("/assets/", 0) == 0) {
      if (!get) return Text(405, "GET only");
      std::string name = path.substr(8);
      // Without a session a private name and one that does not exist get the same 401, so the
      // answer does not tell which files there are.
      if (!kPublicAssets.count(name) && c.session.empty()) return Text(401, "sign in first");
      return ServeAsset(conn, name);
    }
    const bool page = path == "/" || path == "/pages" || path.rfind("/node/", 0) == 0;
    if (c.session.empty()) {
      // Only a page is sent on to the sign-in form. Other requests, such as one for a tune, get a
      // plain 401 and not the form's HTML in place of what they asked for.
      if (page && get) return Redirect("/signin");
      return Text(401, "sign in first");
    }
    if (path == "/signout") {
      if (!post) return Text(405, "POST only");
      if (!SameOrigin(conn, c)) return Refuse(c, 403, "a sign-out from another site's page");
      // The session ends first and its sockets are marked after that, so none of them can go on
      // acting for it in between. The writer then closes them.
      signIn_.SignOut(c.session);
      CloseSession(c.session);
      return Redirect("/signin", SessionCookie("", c));
    }
    if (page) {
      if (!get) return Text(405, "GET only");
      // Checks only the form of the id. A page for a node that has ended is still served, and the
      // page learns about the node over the WebSocket.
      if (path.rfind("/node/", 0) == 0 && !PlausibleNodeId(path.substr(6))) return Text(404, "no such node");
      const char* name = path == "/" ? "board.html" : path == "/pages" ? "pages.html" : "node.html";
      Response r = ServeAsset(conn, name);
      r.headers += SessionCookie(c.session, c);  // the cookie's twelve hours start again
      r.headers += "Cache-Control: no-store\r\n";
      return r;
    }
    if (path.rfind("/tunes/", 0) == 0) {
      if (!get) return Text(405, "GET only");
      return ServeTune(conn, path.substr(7));
    }
    return Text(404, "nothing here");
  }

  Response Refuse(const Caller& c, int status, const std::string& why) {
    Log("refused " + why + " from " + c.address);
    return Text(status, "refused: " + why);
  }

  Response SignInPage(int status, const std::string& message) {
    Response r;
    r.status = status;
    r.type = "text/html; charset=utf-8";
    // at cannot fail, since LoadAssets refuses to start a console without this page.
    r.body = assets_.at("signin.html").body;
    const std::string mark = "<!--message-->";
    // The text is escaped before it goes into the HTML. With an empty message the marker simply
    // disappears.
    if (auto at = r.body.find(mark); at != std::string::npos) r.body.replace(at, mark.size(), HtmlEscape(message));
    return r;
  }

  // The body of a small POST, or nothing when it is too large.
  std::optional<std::string> Body(mg_connection* conn) {
    const mg_request_info* ri = mg_get_request_info(conn);
    // Saves reading a body that announces itself as too large. The length may also be unknown,
    // which is negative, so the loop counts for itself: 4096 bytes pass, 4097 do not.
    if (ri->content_length > static_cast<long long>(kMaxFormBytes)) return std::nullopt;
    std::string body;
    char buf[1024];
    for (;;) {
      int n = mg_read(conn, buf, sizeof buf);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
      if (body.size() > kMaxFormBytes) return std::nullopt;
    }
    return body;
  }

  static std::string FormField(const std::string& body, const char* name) {
    // Decoding a form value never makes it longer, so the largest body Body lets through fits,
    // with one byte more for the terminator mg_get_var writes.
    std::string value(kMaxFormBytes + 1, '\0');
    int n = mg_get_var(body.data(), body.size(), name, value.data(), value.size());
    // A field that is missing is treated like one that is empty.
    if (n < 0) return "";
    value.resize(static_cast<size_t>(n));
    return value;
  }

  Response SignInWithToken(mg_connection* conn, const Caller& c) {
    // Comes before the body is read or the token tried, so a form on another site's page cannot
    // use up sign-in attempts.
    if (!SameOrigin(conn, c)) {
      Log("refused a sign-in from another site's page, from " + c.address);
      return SignInPage(403, "Sign in from this console's own page.");
    }
    auto body = Body(conn);
    // The answers to this form are whole pages with the reason in them, where SignInWithLink
    // answers in short texts and statuses.
    if (!body) return SignInPage(413, "That is far too long for an access token.");
    std::string session;
    switch (signIn_.WithToken(c.address, FormField(*body, "token"), &session)) {
      case SignIn::Result::kSignedIn: return Redirect("/", SessionCookie(session, c));
      case SignIn::Result::kTooMany:
        Log("refused a sign-in from " + c.address + ": too many failed sign-ins within a minute");
        return SignInPage(429, "Too many failed sign-ins. Wait a minute, then try again.");
      case SignIn::Result::kRefused: break;
    }
    Log("failed sign-in from " + c.address + ": wrong access token");
    return SignInPage(401, "That is not the access token.");
  }

  Response SignInWithLink(mg_connection* conn, const Caller& c) {
    if (!SameOrigin(conn, c)) return Refuse(c, 403, "a sign-in link used from another site's page");
    auto body = Body(conn);
    if (!body) return Text(413, "too long");
    std::string session;
    switch (signIn_.WithLink(c.address, FormField(*body, "once"), &session)) {
      case SignIn::Result::kSignedIn: {
        // No page and no redirect, just the cookie. 204 leaves the browser on the page that sent
        // the request.
        Response r;
        r.status = 204;
        r.headers = SessionCookie(session, c);
        return r;
      }
      case SignIn::Result::kTooMany:
        Log("refused a sign-in from " + c.address + ": too many failed sign-ins within a minute");
        return Text(429, "too many failed sign-ins: wait a minute");
      case SignIn::Result::kRefused: break;
    }
    Log("failed sign-in from " + c.address + ": a sign-in link that is used, too old or unknown");
    return Text(401, "that sign-in link has been used or is too old");
  }

  Response ServeAsset(mg_connection* conn, const std::string& name) {
    auto it = assets_.find(name);
    if (it == assets_.end()) return Text(404, "nothing here");
    Response r;
    // Compares with the one tag as a whole. A header in any other form, such as a list of tags,
    // just gets the full body, which is correct too.
    if (Header(conn, "If-None-Match") == it->second.etag) {
      r.status = 304;
    } else {
      r.body = it->second.body;
    }
    r.type = it->second.type;
    // no-cache lets the browser keep a copy but makes it ask each time, so after a restart with
    // new files it gets them at once.
    r.headers = "ETag: " + it->second.etag + "\r\nCache-Control: no-cache\r\n";
    return r;
  }

  // ServeTune lets the browser keep a tune for an hour, so the start of the page goes into the
  // address: a new page has a new address and is not played from the old copy. The server does not
  // read the query. An empty result means that there is no tune to offer.
  std::string TuneUrl(const Node& node) const {
    if (node.remote || node.tunePath.empty()) return "";
    return "/tunes/" + node.id + ".wav?page=" + std::to_string(node.pageStartedMs);
  }

  Response ServeTune(mg_connection* conn, const std::string& file) {
    // Five characters are the shortest name there can be, one of id and four of .wav; n7.wav gives
    // the id n7.
    if (file.size() < 5 || file.compare(file.size() - 4, 4, ".wav") != 0) return Text(404, "no such tune");
    std::string id = file.substr(0, file.size() - 4);
    if (!PlausibleNodeId(id)) return Text(404, "no such tune");
    // The file's path comes from the hub's node and never from the request, which only names an
    // id.
    auto node = hub_.NodeById(id);
    if (!node || node->remote || node->tunePath.empty()) return Text(404, "this node has no tune here");
    // May take a while: if the tune is not ready, this request's thread renders it or waits for
    // whoever is doing so.
    auto tune = tunes_.Get(node->tunePath);
    if (tune->wav.empty()) {
      Log("no tune for node " + id + ": " + tune->error);
      return Text(404, "this node's tune cannot be played");
    }
    Response r;
    r.type = "audio/wav";
    r.headers = "ETag: " + tune->etag + "\r\nCache-Control: private, max-age=3600\r\n";
    if (Header(conn, "If-None-Match") == tune->etag) {
      r.status = 304;
    } else {
      r.body = tune->wav;
    }
    return r;
  }

  // ---- WebSocket ------------------------------------------------------------

  static int WsConnect(const mg_connection* conn, void* self) {
    // civetweb passes a const connection here, but writing a refusal needs one that is not.
    return static_cast<Console*>(self)->Connect(const_cast<mg_connection*>(conn));
  }
  static void WsReady(mg_connection* conn, void* self) { static_cast<Console*>(self)->Ready(conn); }
  static int WsData(mg_connection* conn, int bits, char* data, size_t size, void* self) {
    return static_cast<Console*>(self)->Data(conn, bits, data, size);
  }
  static void WsClose(const mg_connection* conn, void* self) { static_cast<Console*>(self)->Closed(conn); }

  // Non-zero refuses the upgrade; the answer is written here, as civetweb
  // writes none of its own then.
  int Connect(mg_connection* conn) {
    Caller c = Examine(conn);
    if (!c.refusal.empty()) return Send(conn, Text(c.refusalStatus, c.refusal));
    if (c.session.empty()) return Send(conn, Text(401, "sign in first"));
    if (!SameOrigin(conn, c)) return Send(conn, Refuse(c, 403, "a WebSocket from another site's page"));
    auto client = std::make_shared<Client>();
    client->conn = conn;
    client->session = c.session;
    client->address = c.address;
    std::lock_guard lock(m_);
    // Counting and adding happen under one lock, so two browsers arriving together cannot both
    // take the sixteenth place.
    if (clients_.size() >= kMaxClients) return Send(conn, Text(503, "too many browsers at once"));
    clients_[conn] = client;
    return 0;
  }

  void Ready(mg_connection* conn) {
    // Registered before the snapshot is read: an event in between is queued
    // behind it, and replaces what it already shows.
    json nodes = json::array();
    for (const Node& n : hub_.Nodes()) nodes.push_back(NodeJson(n, TuneUrl(n)));
    json hello = {{"t", "hello"}, {"nodes", nodes}, {"pages", PagesJson(hub_.Pages())}};
    {
      std::lock_guard lock(m_);
      auto it = clients_.find(conn);
      // The connection may have been closed while the hub was being asked for its nodes and pages.
      if (it == clients_.end()) return;
      it->second->out.push_front(hello.dump());
    }
    cv_.notify_all();
  }

  int Data(mg_connection* conn, int bits, char* data, size_t size) {
    // The low four bits are the opcode and 0x80 marks the last frame. 0x81 is a whole text
    // message; 0x01 is the first part of a split one and is refused below. Returning 0 closes the
    // connection, 1 keeps it.
    const int opcode = bits & 0x0F;
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
    if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG) return 1;
    std::shared_ptr<Client> client;
    {
      std::lock_guard lock(m_);
      auto it = clients_.find(conn);
      if (it == clients_.end()) return 0;
      // The copy keeps the client alive after the lock is released, as the rest runs without it.
      client = it->second;
    }
    if (opcode != MG_WEBSOCKET_OPCODE_TEXT || !(bits & 0x80)) {
      RefuseMessage(*client, "a message that is not one whole text frame");
      return 1;
    }
    // Checked for each message, since a session can end while its socket is open.
    if (!signIn_.Touch(client->session)) {
      RefuseMessage(*client, "a message after the session ended");
      return 0;
    }
    std::string why;
    auto m = ParseBrowserMessage(std::string_view(data, size), why);
    if (!m) {
      RefuseMessage(*client, why);
      // A message that makes no sense costs the browser only a refusal; one beyond the size limit
      // also costs it the connection.
      return size <= kMaxBrowserMessage ? 1 : 0;
    }
    Act(*client, *m);
    return 1;
  }

  // Call without m_, which is taken here and cannot be taken twice. The same goes for Tell, Watch
  // and Unwatch.
  void RefuseMessage(Client& client, const std::string& why) {
    Log("refused " + why + " from " + client.address);
    json j = {{"t", "refused"}, {"why", why}};
    {
      std::lock_guard lock(m_);
      Queue(client, j.dump());
    }
    cv_.notify_all();
  }

  void Act(Client& client, const BrowserMessage& m) {
    using Kind = BrowserMessage::Kind;
    if (m.kind == Kind::kSeen) {
      // The hub is told before the flag is set, so the list the writer fetches already shows the
      // pages as seen.
      hub_.MarkPagesSeen();
      {
        std::lock_guard lock(m_);
        pagesDirty_ = true;
      }
      cv_.notify_all();
      return;
    }
    // Handled before the node is looked up: a node that has ended must still lose its watchers, or
    // its count would never come down.
    if (m.kind == Kind::kUnwatch) {
      Unwatch(client, m.node);
      return;
    }
    auto node = hub_.NodeById(m.node);
    if (!node) {
      RefuseMessage(client, "a \"" + std::string(MessageName(m.kind)) + "\" message for node " + m.node +
                                ", which the hub does not have");
      return;
    }
    switch (m.kind) {
      case Kind::kWatch: Watch(client, m.node); break;
      case Kind::kKey:
        // The node was there a moment ago, but may end between the lookup and this call. The
        // result tells, and the browser gets a notice and not a refusal.
        if (!hub_.SendKey(m.node, m.key.ch, m.key.scan, Source::kWeb)) Tell(client, "node " + m.node + " has ended");
        break;
      case Kind::kAnswer:
        if (hub_.Answer(m.node, Source::kWeb)) {
          Log("node " + m.node + " answered from the web console at " + client.address);
        } else {
          Tell(client, "node " + m.node + " is not paging");
        }
        break;
      case Kind::kChat:
        if (!hub_.SendChatLine(m.node, m.text, Source::kWeb)) Tell(client, "node " + m.node + " has ended");
        break;
      default: break;
    }
  }

  // An answer to a good message that could not be done.
  void Tell(Client& client, const std::string& text) {
    json j = {{"t", "notice"}, {"text", text}};
    {
      std::lock_guard lock(m_);
      Queue(client, j.dump());
    }
    cv_.notify_all();
  }

  void Watch(Client& client, const std::string& nodeId) {
    bool first = false;
    {
      std::lock_guard lock(m_);
      // A second request for the same node changes nothing, so a browser counts as one watcher and
      // one Unwatch is enough.
      if (client.watching.count(nodeId)) return;
      client.watching.insert(nodeId);
      NodeScreen& ns = screens_[nodeId];
      first = ns.watchers++ == 0;
      // With a screen at hand the newcomer gets it whole and from then on shares the differences
      // with the others. Otherwise needsFull makes the next frame come to it whole.
      if (ns.last) {
        Queue(client, ScreenUpdate(nodeId, nullptr, *ns.last).dump());
      } else {
        client.needsFull.insert(nodeId);
      }
    }
    cv_.notify_all();
    // Only the first watcher switches the hub's screen reports on, and outside the lock, since the
    // hub may call OnScreen from inside this.
    if (first) hub_.WatchScreen(nodeId, true);
    // The hub's screen of now, unless a frame of its own came first: that
    // one is as new or newer.
    if (auto screen = hub_.ScreenOf(nodeId)) {
      {
        std::lock_guard lock(m_);
        auto it = screens_.find(nodeId);
        // Looked up again because the lock was free meanwhile: the node may have lost its watchers
        // or had a frame.
        if (it != screens_.end() && !it->second.last) TakeScreen(nodeId, *screen);
      }
      cv_.notify_all();
    }
  }

  void Unwatch(Client& client, const std::string& nodeId) {
    bool last = false;
    {
      std::lock_guard lock(m_);
      // Does nothing for a browser that is not watching, so the count cannot be lowered twice when
      // an unwatch message and the closing of the connection meet.
      if (!client.watching.erase(nodeId)) return;
      client.needsFull.erase(nodeId);
      NodeScreen& ns = screens_[nodeId];
      last = --ns.watchers == 0;
      // The kept screen goes with the entry, so a later watcher does not start from an old one.
      if (last) screens_.erase(nodeId);
    }
    if (last) hub_.WatchScreen(nodeId, false);
  }

  void Closed(const mg_connection* conn) {
    std::shared_ptr<Client> client;
    {
      std::lock_guard lock(m_);
      auto it = clients_.find(conn);
      if (it == clients_.end()) return;
      client = it->second;
      // Off the list first, so no event or frame is queued for it any more.
      clients_.erase(it);
    }
    {
      // civetweb may free the connection once this handler returns, so it must not return while
      // the writer is using it. m_ is not held here: the wait may be long, and the rest of the
      // console goes on.
      std::lock_guard writing(client->writing);  // a write under way ends first
      client->closed = true;
    }
    std::set<std::string> watched;
    {
      std::lock_guard lock(m_);
      // A copy, because Unwatch takes m_ itself and removes entries from the set.
      watched = client->watching;
    }
    for (const std::string& id : watched) Unwatch(*client, id);
  }

  // ---- queued messages and the writer -----------------------------------------

  // With m_ held.
  void Queue(Client& c, std::string text) {
    if (c.closeAsked) return;
    // The 1025th waiting message is not queued; all that wait are dropped with it. Screens are
    // sent as differences, so leaving out only some of them would spoil what the browser shows.
    if (c.out.size() >= kMaxQueued) {
      // A browser that takes nothing: it is closed, and reconnects afresh.
      c.out.clear();
      c.closeAsked = true;
      return;
    }
    c.out.push_back(std::move(text));
  }

  // With m_ held.
  void TakeScreen(const std::string& nodeId, const Screen& screen) {
    auto it = screens_.find(nodeId);
    // A frame may still arrive after the last watcher has gone. It is dropped and makes no new
    // entry.
    if (it == screens_.end() || it->second.watchers == 0) return;
    NodeScreen& ns = it->second;
    // Worked out once and shared by all who have the previous screen. It is null when there is
    // nothing to send.
    json update = ScreenUpdate(nodeId, ns.last ? &*ns.last : nullptr, screen);
    std::string full;
    for (auto& [conn, c] : clients_) {
      if (!c->watching.count(nodeId)) continue;
      // erase returns 1 just once for each browser that still lacks a whole screen, so this both
      // asks and ticks it off. The full text is built only if somebody needs it, and then once.
      if (c->needsFull.erase(nodeId)) {
        if (full.empty()) full = ScreenUpdate(nodeId, nullptr, screen).dump();
        Queue(*c, full);
      } else if (!update.is_null()) {
        Queue(*c, update.dump());
      }
    }
    // Replaced only after the loop, as ns.last is what the difference was made from. All watchers
    // are now level with it.
    ns.last = screen;
  }

  void CloseSession(const std::string& session) {
    {
      std::lock_guard lock(m_);
      for (auto& [conn, c] : clients_) {
        // Only marked here; the writer does the closing, as the one thread that writes to
        // browsers. Several tabs may share the session, and each of them is marked.
        if (c->session == session) c->closeAsked = true;
      }
    }
    cv_.notify_all();
  }

  // The condition the writer waits for; m_ is held whenever it is evaluated.
  bool Work() const {
    if (stop_ || pagesDirty_) return true;
    for (const auto& [conn, c] : clients_) {
      if (!c->out.empty() || c->closeAsked) return true;
    }
    return false;
  }

  void Write() {
    std::unique_lock lock(m_);
    auto nextSweep = std::chrono::steady_clock::now() + kSessionSweep;
    while (!stop_) {
      // Wakes when there is work, and at the next sweep at the latest, so ended sessions are
      // noticed even when nothing else happens.
      cv_.wait_until(lock, nextSweep, [&] { return Work(); });
      if (stop_) break;
      if (pagesDirty_) {
        // Cleared before the lock is let go: a change that comes while the list is being fetched
        // sets it again, and the list is sent once more.
        pagesDirty_ = false;
        lock.unlock();
        std::string pages = PagesJson(hub_.Pages()).dump();
        lock.lock();
        for (auto& [conn, c] : clients_) Queue(*c, pages);
      }
      if (std::chrono::steady_clock::now() >= nextSweep) {
        nextSweep = std::chrono::steady_clock::now() + kSessionSweep;
        // The sessions are checked on a copy, without m_. The shared pointers keep the clients
        // valid if their connections close meanwhile.
        std::vector<std::shared_ptr<Client>> all;
        for (auto& [conn, c] : clients_) all.push_back(c);
        lock.unlock();
        for (auto& c : all) {
          if (!signIn_.Alive(c->session)) {
            std::lock_guard again(m_);
            c->closeAsked = true;
          }
        }
        lock.lock();
      }
      // The queues are taken over under the lock and sent without it, so the hub's thread and the
      // request threads can go on queueing while a browser is slow.
      std::vector<std::pair<std::shared_ptr<Client>, std::deque<std::string>>> work;
      for (auto& [conn, c] : clients_) {
        if (c->out.empty() && !c->closeAsked) continue;
        work.emplace_back(c, std::move(c->out));
        // A deque that has been moved from is valid but need not be empty, so it is emptied here.
        c->out.clear();
      }
      lock.unlock();
      for (auto& [c, messages] : work) {
        std::lock_guard writing(c->writing);
        // Looked at under writing. Closed sets it under the same lock, so the connection is either
        // still usable until this round lets go, or is left alone.
        if (c->closed) continue;
        auto* conn = const_cast<mg_connection*>(c->conn);
        bool ok = true;
        for (const std::string& text : messages) {
          if (mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) <= 0) {
            ok = false;
            break;
          }
        }
        if (!ok || c->closeAsked) {
          // The close code as two bytes, high byte first: 3 times 256 plus 233.
          static constexpr char kGoingAway[] = {'\x03', '\xE9'};  // 1001
          mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, kGoingAway, sizeof kGoingAway);
        }
      }
      lock.lock();
    }
  }

  // ---- reports ---------------------------------------------------------------

  void ServerMessage(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // ctx_ is set only when mg_start has returned, so what is said before that is kept for Start's
    // error text. A later message replaces an earlier one.
    if (!ctx_) {
      startMessage_ = text;
      return;
    }
    Log("HTTP server: " + text);
  }

  void Log(const std::string& line) {
    // Called from the server's threads as well as from the one that starts the console, so the
    // given function must bear calls from several threads at once.
    if (o_.log) {
      o_.log(line);
    } else {
      std::fprintf(stderr, "vireo-node serve: web: %s\n", line.c_str());
    }
  }

  Hub& hub_;
  const WebOptions o_;
  const BindAddress bind_;
  SignIn signIn_;
  TuneCache tunes_;
  // Filled by Start before the server runs and not changed afterwards, which is why the request
  // threads read it without a lock.
  std::map<std::string, Asset, std::less<>> assets_;
  mg_context* ctx_ = nullptr;
  std::unique_ptr<TlsRelay> relay_;
  int port_ = 0;
  std::string startMessage_;

  // Guards clients_, screens_, pagesDirty_ and stop_, as well as the clients' queues and watch
  // lists. It is never held while a client's writing lock is being taken.
  std::mutex m_;
  std::condition_variable cv_;
  std::map<const mg_connection*, std::shared_ptr<Client>> clients_;
  std::map<std::string, NodeScreen> screens_;
  bool pagesDirty_ = false;
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace

// Checks the options before the token is touched, so a wrong command line leaves no directory or
// token file behind.
std::unique_ptr<WebConsole> StartWebConsole(Hub& hub, const WebOptions& options, std::string& error) {
  auto bind = ParseBindAddress(options.bind, error);
  if (!bind) return nullptr;
  // Either option alone counts as wanting HTTPS, so that a forgotten one is reported and the
  // console does not start in plain HTTP. Console::Start can then go by the certificate alone.
  const bool tls = !options.tlsCert.empty() || !options.tlsKey.empty();
  if (tls && (options.tlsCert.empty() || options.tlsKey.empty())) {
    error = "HTTPS needs both --tls-cert and --tls-key";
    return nullptr;
  }
  if (tls && options.behindProxy) {
    error = "--behind-proxy is for a console whose proxy does the TLS: give it or --tls-cert, not both";
    return nullptr;
  }
  if (std::string why = ExposureProblem(*bind, tls, options.behindProxy); !why.empty()) {
    error = why;
    return nullptr;
  }
  auto token = LoadOrCreateToken(options.stateDir, error);
  if (!token) return nullptr;
  auto console = std::make_unique<Console>(hub, options, *bind, token->value);
  // On failure the console is destroyed on return, and its destructor stops whatever had already
  // been started.
  if (!console->Start(error)) return nullptr;
  return console;
}

}  // namespace vnode::hub::web
