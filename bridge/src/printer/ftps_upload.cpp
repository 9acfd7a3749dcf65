// libcurl speaks implicit FTPS for "ftps://" URLs: TLS before the greeting, as the printer expects.
// Around it, this file keeps what curl does not: each step's own time limit (reaching the printer,
// each TLS handshake, the login), the data connection until the printer has every byte of the file,
// the printer's replies to the file, its size on the printer where the end of the transfer leaves a
// doubt, and the partial file a failed upload leaves behind.
#include "printer/ftps_upload.hpp"

#include "core/events.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reaching the printer: a TCP connection, nothing more.
constexpr std::chrono::seconds kConnectLimit = 10s;
// A printer that answered but is busy elsewhere may be slow to finish a TLS handshake (each
// connection's on its own) or the login; past these it is not coming.
constexpr std::chrono::seconds kHandshakeLimit = 20s;
constexpr std::chrono::seconds kLoginLimit = 20s;
// How long a closing connection, other than one that carried the whole file, may see nothing move
// before it is closed anyway.
constexpr std::chrono::seconds kCloseStall = 10s;
// The transfer's low-speed limit: nothing moved for this long, the printer has stopped taking the
// file. It also ends the wait for the printer to take what still waits in our socket.
constexpr std::chrono::seconds kLowSpeedTime = 30s;
// A printer that cut the data connection answers on the control connection at once.
constexpr std::chrono::seconds kAbortReplyWait = 5s;
// Each command after the upload (the file's size, removing a partial file), a new login included.
constexpr std::chrono::seconds kFollowUpLimit = 30s;

struct Reply {
  int code = 0;  // 0: none yet
  std::string text;
};

// The steps of the upload that have their own time limit, as they are named to the user.
enum class Step { None, Handshake, Login, DataHandshake };

struct Connection {
  curl_socket_t socket;
  bool data;                // the file's connection, not the control connection
  Clock::time_point since;  // of the step it is in
  const SSL_CTX* tls_context = nullptr;
  SSL* tls = nullptr;  // once its handshake is done
  bool logged_in = false;
  bool given_up = false;

  // The step with a limit this connection is in, if any.
  Step step() const {
    if (!tls) return data ? Step::DataHandshake : Step::Handshake;
    return data || logged_in ? Step::None : Step::Login;
  }
  bool overdue(Clock::time_point now) const {
    const Step in = step();
    return in != Step::None && now - since > (in == Step::Login ? kLoginLimit : kHandshakeLimit);
  }
};

// How the data connection that carried the whole file ended, as far as our side can tell.
enum class Delivery {
  Pending,       // not closed yet
  Acknowledged,  // the printer acknowledged every byte and has not reset the connection
  Unsure,        // the printer reset it, or bytes were still unacknowledged when it was closed
};

// What the callbacks learn about one login: the upload's, or a follow-up's after it. It outlives
// the curl handle, whose clean-up still closes connections through it. `lock` guards the
// connections, which the watch over the steps' limits reads from a thread of its own.
struct Session {
  const PrinterAddress* printer;
  PinCheck* pin;
  const std::function<void(double)>* progress = nullptr;  // the upload's only
  double last_share = -1;
  curl_off_t sent = 0;                     // of the file, by curl
  curl_off_t acknowledged = 0;             // of the file, by the printer, as far as we can tell
  Clock::time_point moved = Clock::now();  // the last time either grew
  bool setup_failed = false;

  std::mutex lock;
  std::vector<Connection> connections;
  std::atomic<Step> limit_passed = Step::None;
  Step step = Step::None;  // the step with a limit the upload is in, if any
  int connect_error = 0;   // errno of the connection that could not be made
  bool connect_error_data = false;
  bool logged_in = false;

  // The file, as curl reads it.
  std::FILE* file = nullptr;
  curl_off_t file_size = 0;
  curl_off_t file_read = 0;

  std::string stored_name;  // as sent with STOR: the name on the printer
  Reply stor_reply;         // the first reply to STOR: a go-ahead or a refusal
  Reply final_reply;        // the reply after the file
  Reply abort_reply;        // read ahead, when the printer cut the data connection
  bool cut = false;         // the printer does not have the file whole

  // The data connection that carried the whole file: kept open past curl's close until curl has
  // the printer's reply, so that nothing the printer still sends on it meets a closed socket.
  curl_socket_t held = CURL_SOCKET_BAD;
  Delivery delivery = Delivery::Pending;

  // A follow-up's commands, in order, and the replies to those sent so far.
  bool follow_up = false;
  std::vector<std::string> asked;
  std::size_t asked_sent = 0;
  std::vector<Reply> answers;

  Reply partial;  // the reply being read, over its lines

  bool whole_file_read() const { return file_read == file_size; }
};

Connection* connection_of(Session& s, curl_socket_t socket) {
  for (auto& c : s.connections)
    if (c.socket == socket) return &c;
  return nullptr;
}

Connection* connection_of(Session& s, const SSL_CTX* tls_context) {
  for (auto& c : s.connections)
    if (c.tls_context == tls_context) return &c;
  return nullptr;
}

// ---- Replies and commands ------------------------------------------------------------------

void on_reply(Session& s, const Reply& reply) {
  if (s.follow_up) {
    if (s.answers.size() < s.asked_sent) s.answers.push_back(reply);
    return;
  }
  if (reply.code == 230) {
    std::lock_guard hold(s.lock);
    s.logged_in = true;
    s.step = Step::None;
    for (auto& c : s.connections)
      if (!c.data) c.logged_in = true;
  }
  if (s.stored_name.empty()) return;
  if (s.stor_reply.code) {
    if (!s.final_reply.code) s.final_reply = reply;
    return;
  }
  s.stor_reply = reply;
  // A printer serves the data connection once it has taken STOR: its handshake's time runs from
  // the go-ahead.
  if (reply.code >= 100 && reply.code < 200) {
    std::lock_guard hold(s.lock);
    for (auto& c : s.connections)
      if (c.data && !c.tls) c.since = Clock::now();
  }
}

// Feeds one line of a reply; the line "NNN text" ends it, "NNN-text" and the lines after it go on.
std::optional<Reply> read_reply_line(Reply& partial, std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!partial.text.empty()) partial.text += '\n';
  partial.text += line;
  const bool coded =
      line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
  if (!coded || (line.size() > 3 && line[3] == '-')) return std::nullopt;
  Reply done{std::stoi(line.substr(0, 3)), std::move(partial.text)};
  partial = {};
  return done;
}

// curl hands the printer's replies to the header callback, a line at a time.
size_t on_reply_line(char* text, size_t size, size_t count, void* user) {
  auto* s = static_cast<Session*>(user);
  if (auto reply = read_reply_line(s->partial, std::string(text, size * count))) on_reply(*s, *reply);
  return size * count;
}

// The commands curl sends (the debug callback sees them all, the password too, which is never
// kept): the file's name on the printer is the one STOR gave; a follow-up's replies are matched to
// its own commands.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* s = static_cast<Session*>(user);
  std::string_view command(data, size);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.remove_suffix(1);
  if (s->follow_up) {
    if (s->asked_sent < s->asked.size() && command == s->asked[s->asked_sent]) ++s->asked_sent;
  } else if (command.substr(0, 5) == "STOR ") {
    s->stored_name = command.substr(5);
  }
  return 0;
}

// Hands curl the file, counting what it took.
size_t read_file(char* buffer, size_t size, size_t count, void* user) {
  auto* s = static_cast<Session*>(user);
  const size_t got = std::fread(buffer, 1, size * count, s->file);
  if (got == 0 && std::ferror(s->file)) return CURL_READFUNC_ABORT;
  s->file_read += static_cast<curl_off_t>(got);
  return got;
}

// A printer says its store is full with 452 or 552, or with a 451 whose words say so.
bool says_storage_full(const Reply& reply) {
  if (reply.code == 452 || reply.code == 552) return true;
  if (reply.code != 451) return false;
  std::string text = reply.text;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"space", "full", "quota", "storage"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// ---- TLS -----------------------------------------------------------------------------------

int session_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void on_tls_state(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
  const SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
  auto* s = static_cast<Session*>(SSL_CTX_get_ex_data(ctx, session_index()));
  if (!s) return;
  std::lock_guard hold(s->lock);
  Connection* c = connection_of(*s, ctx);
  // TLS 1.3 reports a session ticket's arrival as a handshake too: only the first one counts.
  if (!c || c->tls) return;
  c->tls = const_cast<SSL*>(ssl);
  c->since = Clock::now();
  s->step = c->step();
}

// curl makes a TLS context for each connection, right after the connection is made (and curl's
// TLS does not read the socket itself, so the context is what tells the connections apart).
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  auto* s = static_cast<Session*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (apply_pin(ctx, s->pin) && session_index() >= 0 && SSL_CTX_set_ex_data(ctx, session_index(), s) == 1) {
    std::lock_guard hold(s->lock);
    if (!s->connections.empty()) s->connections.back().tls_context = ctx;
    SSL_CTX_set_info_callback(ctx, on_tls_state);
    return CURLE_OK;
  }
  s->setup_failed = true;
  return CURLE_SSL_CERTPROBLEM;  // ends the handshake before the login
}

// The reply a printer sends when it cuts the data connection, read ahead on the control
// connection: curl, failing on the data connection, would close the control one unread. Peeking
// leaves it there for curl, should curl read on. It is read through curl's own TLS session, which
// curl keeps until it closes the control connection, always after the data connection.
void peek_abort_reply(Session& s) {
  SSL* tls = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
  {
    std::lock_guard hold(s.lock);
    for (const auto& c : s.connections) {
      if (c.data || !c.tls) continue;
      tls = c.tls;
      socket = c.socket;
    }
  }
  if (!tls) return;
  const auto deadline = Clock::now() + kAbortReplyWait;
  char text[2048];
  for (;;) {
    const int got = SSL_peek(tls, text, sizeof text);
    if (got > 0) {
      Reply partial;
      std::string_view rest(text, static_cast<size_t>(got));
      for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1))
        if (auto reply = read_reply_line(partial, std::string(rest.substr(0, end)))) {
          s.abort_reply = *reply;
          break;
        }
      break;
    }
    if (SSL_get_error(tls, got) != SSL_ERROR_WANT_READ) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{socket, POLLIN, 0};
    if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) == 0) break;
  }
  ERR_clear_error();  // curl reads OpenSSL's error queue after its own calls
}

// ---- Sockets -------------------------------------------------------------------------------

int port_of(const curl_sockaddr& address) {
  if (address.family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address.addr).sin_port);
  if (address.family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address.addr).sin6_port);
  return 0;
}

// Connects here rather than in curl, whose connect time-out also runs through the handshakes and
// the login: reaching the printer gets its own limit, and its own failure.
curl_socket_t open_connected(void* user, curlsocktype, curl_sockaddr* address) {
  auto* s = static_cast<Session*>(user);
  const bool data = port_of(*address) != s->printer->ftps_port;
  const int socket = ::socket(address->family, address->socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->protocol);
  int error = socket < 0 ? errno : 0;
  if (!error && ::connect(socket, &address->addr, address->addrlen) != 0) {
    error = errno;
    const auto deadline = Clock::now() + kConnectLimit;
    while (error == EINPROGRESS || error == EINTR) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd writable{socket, POLLOUT, 0};
      const int ready = left > 0 ? ::poll(&writable, 1, static_cast<int>(left)) : 0;
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready > 0) {
        socklen_t length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      } else {
        error = errno;
      }
    }
  }
  if (error) {
    if (socket >= 0) ::close(socket);
    s->connect_error = error;
    s->connect_error_data = data;
    return CURL_SOCKET_BAD;
  }
  std::lock_guard hold(s->lock);
  s->connections.push_back({socket, data, Clock::now()});
  s->step = s->connections.back().step();
  return socket;
}

int already_connected(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

// Our bytes the printer has not acknowledged. After our FIN the queue counts it too, until the
// printer acknowledges it.
int unacknowledged(curl_socket_t socket, bool fin_queued) {
  int queued = 0;
  if (::ioctl(socket, SIOCOUTQ, &queued) != 0) return 0;
  return std::max(0, queued - (fin_queued ? 1 : 0));
}

bool reset_by_printer(curl_socket_t socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

// What the printer did with its side of a connection we are done with.
enum class PrinterSide { Open, Closed, Reset };

// Reads and drops what the printer sent on a connection we are done with (data left unread in a
// socket turns its close into a reset), and tells what became of the printer's side. A reset
// shows as a failed read, or as the socket's error where the printer had closed its side before.
PrinterSide drop_what_arrived(curl_socket_t socket) {
  char discard[4096];
  for (;;) {
    const ssize_t got = ::read(socket, discard, sizeof discard);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return PrinterSide::Reset;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) return PrinterSide::Reset;
    return got == 0 ? PrinterSide::Closed : PrinterSide::Open;
  }
}

// How the printer's side of a closing connection ended.
enum class PrinterEnd { Closed, Stalled };

// Waits for the printer to close its side of a connection we are done with, reading and dropping
// what it sends meanwhile, or until nothing has moved on it for a while.
PrinterEnd wait_for_printer_close(curl_socket_t socket, bool fin_queued) {
  char discard[4096];
  int unsent = unacknowledged(socket, fin_queued);
  for (auto still = 0s; still < kCloseStall;) {
    pollfd readable{socket, POLLIN, 0};
    const int ready = ::poll(&readable, 1, 1000);
    if (ready > 0) {
      const ssize_t got = ::read(socket, discard, sizeof discard);
      if (got > 0) {
        still = 0s;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        return PrinterEnd::Closed;  // the printer's close, a reset, or a socket that never connected
      }
      continue;
    }
    if (ready < 0 && errno != EINTR) return PrinterEnd::Closed;
    const int now = unacknowledged(socket, fin_queued);
    still = now < unsent ? 0s : still + 1s;
    unsent = now;
  }
  return PrinterEnd::Stalled;
}

// The printer's share of the file, what it acknowledged, goes out in steps of 5 %, and 100 % only
// once it has every byte.
void report_progress(Session& s, curl_off_t acknowledged) {
  if (acknowledged > s.acknowledged) {
    s.acknowledged = acknowledged;
    s.moved = Clock::now();
  }
  if (!s.progress || s.file_size <= 0) return;
  const double share = std::clamp(double(acknowledged) / double(s.file_size), 0.0, 1.0);
  if (share - s.last_share >= 0.05 || (share >= 1 && s.last_share < 1)) {
    s.last_share = share;
    (*s.progress)(share);
  }
}

// How the wait for the printer to take the whole file ended.
enum class Taken { All, Reset, Stalled };

// curl closes the data connection right after its TLS close, while the end of the file may still
// wait in our socket: a printer busy elsewhere takes it when it can. Closing the socket would not
// drop those bytes, but whatever the printer sent after that (its TLS 1.3 session ticket, which a
// busy printer sends late, or its own TLS close) would meet a closed socket: our kernel would
// answer with a reset and drop what it had not sent. So the connection stays open, what the
// printer sends is read and dropped, and the wait ends once the printer has acknowledged every
// byte, or it reset the connection, or nothing moved on it for the transfer's low-speed limit.
// Progress counts what the printer acknowledged.
Taken wait_until_taken(Session& s, curl_socket_t socket, bool fin_queued) {
  bool printer_closed = false;
  for (;;) {
    const PrinterSide side = drop_what_arrived(socket);
    if (side == PrinterSide::Reset) return Taken::Reset;
    printer_closed = printer_closed || side == PrinterSide::Closed;
    const int unacked = unacknowledged(socket, fin_queued);
    report_progress(s, s.file_size - unacked);
    if (unacked == 0) return Taken::All;
    // Gone with bytes unacknowledged: a reset whose error curl's last read took.
    if (reset_by_printer(socket)) return Taken::Reset;
    if (Clock::now() - s.moved >= kLowSpeedTime) return Taken::Stalled;
    if (printer_closed) {
      std::this_thread::sleep_for(50ms);  // its side only: it may still be taking ours
    } else {
      pollfd readable{socket, POLLIN, 0};
      ::poll(&readable, 1, 50);
    }
  }
}

int close_connection(void* user, curl_socket_t socket) {
  auto* s = static_cast<Session*>(user);
  std::optional<Connection> connection;
  {
    // Out of the watch's sight before it is closed: the watch never touches a closed socket.
    std::lock_guard hold(s->lock);
    if (auto* c = connection_of(*s, socket)) {
      connection = *c;
      s->connections.erase(s->connections.begin() + (c - s->connections.data()));
    }
  }
  // A connection given up on a time limit has nothing of the file in it.
  if (!connection || s->limit_passed != Step::None) return ::close(socket);
  // Before our FIN, only a reset closes a connection.
  const bool reset_before = reset_by_printer(socket);
  const bool fin_queued = ::shutdown(socket, SHUT_WR) == 0;
  if (connection->data && s->whole_file_read()) {
    switch (reset_before ? Taken::Reset : wait_until_taken(*s, socket, fin_queued)) {
      case Taken::All:
        s->held = socket;
        s->delivery = Delivery::Acknowledged;
        return 0;  // closed once curl has the printer's reply
      case Taken::Reset:
        s->delivery = Delivery::Unsure;
        s->cut = unacknowledged(socket, fin_queued) > 0;
        // A printer that stopped taking the file (its store full) says why on the control connection.
        if (s->cut) peek_abort_reply(*s);
        return ::close(socket);
      case Taken::Stalled:
        // Closed, not reset: what still waits in the socket goes on to a printer that comes back.
        s->delivery = Delivery::Unsure;
        s->cut = true;
        drop_what_arrived(socket);
        return ::close(socket);
    }
  }
  const PrinterEnd end = wait_for_printer_close(socket, fin_queued);
  if (connection->data) {
    // The transfer ended with part of the file sent, or some of it not acknowledged: whatever the
    // printer answers, it does not have the file whole. (Where the printer's reset came after it
    // acknowledged all that was sent, curl's next write failed on it.)
    s->cut = s->cut || s->file_read > 0 || unacknowledged(socket, fin_queued) > 0;
    // A printer that ended the transfer itself, before it had everything or with a reset (which
    // may fail curl's last write even when it had), says why on the control connection.
    if (end == PrinterEnd::Closed && (s->cut || reset_by_printer(socket))) peek_abort_reply(*s);
  }
  return ::close(socket);
}

// Closes the data connection kept open past curl's close, now that curl has the printer's reply
// or gave up on it. A printer that reset it, having acknowledged every byte, may still have closed
// its side without reading them all.
void release_held(Session& s) {
  if (s.held == CURL_SOCKET_BAD) return;
  if (drop_what_arrived(s.held) == PrinterSide::Reset) s.delivery = Delivery::Unsure;
  ::close(s.held);
  s.held = CURL_SOCKET_BAD;
}

// ---- Progress and time limits --------------------------------------------------------------

// Gives up on every step past its limit: its connection is shut down, which ends whatever curl
// waits for on it, even where curl calls nothing of ours meanwhile (it makes a data connection's
// TLS handshake in one call). Runs on a thread of its own until stopped.
void watch_steps(Session& s, std::stop_token stop) {
  std::condition_variable_any tick;
  std::unique_lock hold(s.lock);
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    for (auto& c : s.connections)
      if (!c.given_up && c.overdue(now)) {
        c.given_up = true;
        s.limit_passed = c.step();
        ::shutdown(c.socket, SHUT_RDWR);
      }
    tick.wait_for(hold, stop, 200ms, [] { return false; });
  }
}

// What curl has sent, less what still waits in the data connection's socket: the printer's share.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* s = static_cast<Session*>(user);
  if (s->limit_passed != Step::None) return 1;
  if (s->delivery != Delivery::Pending) return 0;  // counted as the data connection closed
  if (sent > s->sent) {
    s->sent = sent;
    s->moved = Clock::now();
  }
  int waiting = 0;
  {
    std::lock_guard hold(s->lock);
    for (const auto& c : s->connections)
      if (c.data) waiting = unacknowledged(c.socket, false);
  }
  report_progress(*s, sent - waiting);
  return 0;
}

// ---- Naming the failure --------------------------------------------------------------------

struct Failure {
  std::string code, message;
};

std::string seconds(std::chrono::seconds limit) { return std::to_string(limit.count()) + " 秒"; }

Failure name_failure(CURLcode rc, const Session& s, const PrinterAddress& printer) {
  const std::string where = "打印机 " + printer.host + "（FTPS 端口 " + std::to_string(printer.ftps_port) + "）";
  if (s.connect_error_data)
    return {"UPLOAD_FAILED", "上传到打印机失败：打印机已登录，但传输文件的连接无法建立，请重试"};
  if (s.connect_error && rc == CURLE_COULDNT_CONNECT) {
    if (s.connect_error == ETIMEDOUT)
      return {"PRINTER_UNREACHABLE", "无法连接" + where + "：连接超时，请确认打印机与电脑在同一局域网"};
    return {"PRINTER_UNREACHABLE", "无法连接" + where + "：连接被拒绝，请确认打印机已开机并开启局域网模式"};
  }
  if (rc == CURLE_COULDNT_RESOLVE_HOST)
    return {"PRINTER_UNREACHABLE", "无法连接" + where + "：找不到该地址，请检查 IP 地址"};
  // A limit passed, or curl's own time-out hit within a step that has one: named by the step.
  Step timed_out = s.limit_passed.load();
  if (timed_out == Step::None && rc == CURLE_OPERATION_TIMEDOUT) timed_out = s.step;
  switch (timed_out) {
    case Step::Handshake:
      return {"UPLOAD_FAILED", "上传到打印机失败：" + where + "已应答，但加密握手未在 " + seconds(kHandshakeLimit) +
                                   "内完成，打印机可能正忙，请稍后重试"};
    case Step::Login:
      return {"UPLOAD_FAILED", "上传到打印机失败：" + where + "已应答，但登录未在 " + seconds(kLoginLimit) +
                                   "内完成，打印机可能正忙，请稍后重试"};
    case Step::DataHandshake:
      return {"UPLOAD_FAILED", "上传到打印机失败：打印机已登录，但传输文件的连接未在 " + seconds(kHandshakeLimit) +
                                   "内完成加密握手，打印机可能正忙，请稍后重试"};
    case Step::None:
      break;
  }
  if (rc == CURLE_LOGIN_DENIED) return {"PRINTER_AUTH_FAILED", "打印机拒绝登录：访问码（Access Code）不正确"};
  const Reply* replies[] = {&s.stor_reply, &s.final_reply, &s.abort_reply};
  for (const Reply* reply : replies)
    if (says_storage_full(*reply))
      return {"UPLOAD_FAILED", "上传到打印机失败：打印机的存储空间已满，请在打印机上删除不需要的文件后重试"};
  // 451: the printer could not write what it got, whatever became of the connections meanwhile.
  for (const Reply* reply : replies)
    if (reply->code == 451)
      return {"UPLOAD_FAILED",
              "上传到打印机失败：打印机无法写入文件（存储空间可能已满，或存储卡有故障），请在打印机上删除不需要的文件或"
              "检查存储卡后重试"};
  if (s.cut || (rc == CURLE_OPERATION_TIMEDOUT && s.delivery == Delivery::Pending))
    return {"UPLOAD_FAILED", "上传到打印机失败：打印机中途停止接收文件，文件没有完整送达，请重试"};
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return {"UPLOAD_FAILED", "上传到打印机失败：打印机已收到文件的全部数据，但没有确认接收完成，请重试"};
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
      return {"UPLOAD_FAILED", "上传到打印机失败：与" + where + "建立加密连接失败"};
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
      return {"UPLOAD_FAILED", "上传到打印机失败：打印机拒绝写入文件，请检查存储卡是否已插入且有剩余空间"};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return {"UPLOAD_FAILED", "上传到打印机失败：传输中连接中断，请重试"};
    default:
      return {"UPLOAD_FAILED", "上传到打印机失败（错误码 " + std::to_string(static_cast<int>(rc)) + "），请重试"};
  }
}

// The printer opened the file when it took STOR, unless it refused it at once.
bool left_a_file(const Session& s) { return !s.stored_name.empty() && (!s.stor_reply.code || s.stor_reply.code < 400); }

std::string escape_name(CURL* curl, const std::string& name) {
  char* escaped = curl_easy_escape(curl, name.c_str(), static_cast<int>(name.size()));
  std::string out = escaped ? escaped : name;
  curl_free(escaped);
  return out;
}

// What every login to the printer shares: the certificate check, our own connect with its limit,
// the connections watched as they close, the replies and commands seen.
void set_connection_options(CURL* c, Session& s) {
  // The pin is the whole check: curl's own verification would reject the self-signed certificate.
  // Each of these settings must take, or the access code could travel unchecked.
  if (curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &s) != CURLE_OK)
    tls_setup_failed("FTPS");
  curl_easy_setopt(c, CURLOPT_USERNAME, "bblp");
  curl_easy_setopt(c, CURLOPT_PASSWORD, s.printer->access_code.c_str());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_connected);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &s);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, already_connected);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, close_connection);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &s);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_reply_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &s);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
}

// A login of its own after the upload, for asking about the file and removing it: the upload's
// control connection may be dead, or worse, look alive with a dying server's last words in it. It
// goes only to the certificate the upload saw.
class FollowUp {
 public:
  FollowUp(const PrinterAddress& printer, PinCheck& pin) : session_{&printer, &pin} {
    session_.follow_up = true;
    if (pin.expected.empty()) pin.expected = pin.seen;
  }
  FollowUp(const FollowUp&) = delete;
  FollowUp& operator=(const FollowUp&) = delete;

  // Sends `commands` in turn and returns the replies to those the printer answered; stops at the
  // first refused. What went wrong goes to `detail`.
  std::vector<Reply> ask(const std::vector<std::string>& commands, std::string& detail) {
    if (!curl_) {
      curl_.reset(curl_easy_init());
      if (!curl_) return {};
      set_connection_options(curl_.get(), session_);
      const std::string url =
          "ftps://" + session_.printer->host + ":" + std::to_string(session_.printer->ftps_port) + "/";
      curl_easy_setopt(curl_.get(), CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
      curl_easy_setopt(curl_.get(), CURLOPT_TIMEOUT, static_cast<long>(kFollowUpLimit.count()));
    }
    for (const auto& command : commands)
      if (command.find_first_of("\r\n") != std::string::npos) return {};
    session_.asked = commands;
    session_.asked_sent = 0;
    session_.answers.clear();
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
    for (const auto& command : commands) list.reset(curl_slist_append(list.release(), command.c_str()));
    curl_easy_setopt(curl_.get(), CURLOPT_QUOTE, list.get());
    const CURLcode rc = curl_easy_perform(curl_.get());
    curl_easy_setopt(curl_.get(), CURLOPT_QUOTE, nullptr);
    const std::vector<Reply>& answers = session_.answers;
    if (!answers.empty() && answers.back().code >= 400)
      detail += "; " + commands[answers.size() - 1] + ": " + answers.back().text;
    else if (answers.size() < commands.size())
      detail += "; " + commands[answers.size()] + ": " + curl_easy_strerror(rc);
    return session_.answers;
  }

 private:
  Session session_;  // before the handle: its clean-up closes through it
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_{nullptr, curl_easy_cleanup};
};

// The size of the file on the printer, when it tells.
std::optional<curl_off_t> size_on_printer(FollowUp& follow_up, const std::string& name, std::string& detail) {
  const std::vector<Reply> replies = follow_up.ask({"TYPE I", "SIZE " + name}, detail);
  if (replies.size() < 2 || replies[1].code != 213) return std::nullopt;
  try {
    return std::stoll(replies[1].text.substr(4));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool delete_on_printer(FollowUp& follow_up, const std::string& name, std::string& detail) {
  const std::vector<Reply> replies = follow_up.ask({"DELE " + name}, detail);
  return !replies.empty() && replies[0].code >= 200 && replies[0].code < 300;
}

}  // namespace

void ftps_upload(const PrinterAddress& printer, PinCheck& pin, const fs::path& file, const std::string& remote_name,
                 const std::function<void(double)>& progress) {
  Session session{&printer, &pin, &progress};  // before the handle: its clean-up closes through it
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::jthread watch([&session](std::stop_token stop) { watch_steps(session, stop); });
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!curl || !in) throw ActionError("UPLOAD_FAILED", "无法读取要上传的文件：" + path_text(file));
  session.file = in.get();
  session.file_size = static_cast<curl_off_t>(fs::file_size(file));
  const std::string url =
      "ftps://" + printer.host + ":" + std::to_string(printer.ftps_port) + "/" + escape_name(curl.get(), remote_name);
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  set_connection_options(c, session);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_file);
  curl_easy_setopt(c, CURLOPT_READDATA, &session);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, session.file_size);
  // Each step keeps its own limit (see watch_steps); curl's connect time-out, which runs from the
  // start through both connections' handshakes and the login, only backs them up.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>((2 * kConnectLimit + 2 * kHandshakeLimit + kLoginLimit + 30s).count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kLowSpeedTime.count()));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &session);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode rc = curl_easy_perform(c);
  release_held(session);
  if (pin.mismatch)
    throw ActionError(
        "PRINTER_CERT_CHANGED",
        "打印机的 TLS "
        "证书与上次记录的不一致，已中止（未发送访问码和文件）。若打印机确实更换或重置过，请清除已记录的证书后重试");
  if (session.setup_failed) tls_setup_failed("FTPS");
  // curl's own words (English) go to the log; the user reads what happened in Chinese.
  std::string detail = rc != CURLE_OK ? (error_text[0] ? error_text : curl_easy_strerror(rc))
                                      : "the data connection was closed with bytes of the file not taken";
  // Done with the upload's connections: whatever follows uses a login of its own.
  curl.reset();
  std::optional<FollowUp> follow_up;
  bool whole = rc == CURLE_OK && (!session.cut || session.delivery == Delivery::Unsure);
  if (whole && session.delivery == Delivery::Unsure) {
    // The printer answered that it has the file, but the transfer's end leaves a doubt: a lenient
    // printer takes a connection cut short for the end of the file. Only the file's size settles it.
    detail = session.cut ? "the data connection was closed with bytes of the file not acknowledged"
                         : "the printer reset the data connection";
    const std::optional<curl_off_t> size =
        size_on_printer(follow_up.emplace(printer, pin), session.stored_name, detail);
    if (!size)
      fail_with_reason(
          "UPLOAD_FAILED",
          "上传到打印机失败：打印机报告已收到文件，但无法确认文件完整送达（打印机未告知文件大小），请重试。"
          "打印机上的文件“" +
              session.stored_name + "”未经核对，请勿用它打印，可在打印机上删除",
          detail);
    whole = *size == session.file_size;
    session.cut = !whole;
    if (!whole) detail += "; the printer's copy has " + std::to_string(*size) + " bytes";
  }
  if (whole) {
    if (!pin.leaf_compared)
      throw ActionError("PRINTER_CERT_UNCHECKED",
                        "上传结束，但未能核对打印机的 TLS 证书，无法确认文件送到了这台打印机，请重试");
    report_progress(session, session.file_size);
    return;
  }
  Failure failure = name_failure(rc, session, printer);
  if (left_a_file(session)) {
    if (!follow_up) follow_up.emplace(printer, pin);
    if (delete_on_printer(*follow_up, session.stored_name, detail))
      failure.message += "。打印机上的不完整文件已删除";
    else
      failure.message += "。打印机上可能留有不完整的文件“" + session.stored_name + "”，请勿用它打印，可在打印机上删除";
  }
  fail_with_reason(failure.code, failure.message, detail);
}

}  // namespace bridge
