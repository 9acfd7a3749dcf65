// libcurl speaks implicit FTPS for "ftps://" URLs: TLS before the greeting, as the printer expects.
// Around it, this file keeps what curl does not: each step's own time limit (reaching the printer,
// each TLS handshake, the login), whether every byte of the file reached the printer, the
// printer's replies to the file, and the partial file a failed upload leaves behind.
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
// How long a closing data connection may see nothing move before it is closed anyway.
constexpr std::chrono::seconds kCloseStall = 10s;
// A printer that cut the data connection answers on the control connection at once.
constexpr std::chrono::seconds kAbortReplyWait = 5s;
// Removing a partial file, a new login included.
constexpr std::chrono::seconds kCleanupLimit = 30s;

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

// What the callbacks learn about one upload. It outlives the curl handle, whose clean-up still
// closes connections through it. `lock` guards the connections, which the watch over the steps'
// limits reads from a thread of its own.
struct Session {
  const PrinterAddress* printer;
  PinCheck* pin;
  const std::function<void(double)>* progress;
  double last_share = -1;
  bool setup_failed = false;

  std::mutex lock;
  std::vector<Connection> connections;
  std::atomic<Step> limit_passed = Step::None;
  Step step = Step::None;  // the step with a limit the upload is in, if any
  int connect_error = 0;   // errno of the connection that could not be made
  bool connect_error_data = false;
  bool logged_in = false;

  std::string stored_name;  // as sent with STOR: the name on the printer
  Reply stor_reply;         // the first reply to STOR: a go-ahead or a refusal
  Reply final_reply;        // the reply after the file
  Reply abort_reply;        // read ahead, when the printer cut the data connection
  bool cut = false;         // a data connection was closed with bytes of ours not taken

  bool cleaning_up = false;
  bool dele_sent = false;
  Reply dele_reply;

  Reply partial;  // the reply being read, over its lines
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
  if (s.cleaning_up) {
    if (s.dele_sent && !s.dele_reply.code) s.dele_reply = reply;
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
// kept): the file's name on the printer is the one STOR gave.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* s = static_cast<Session*>(user);
  std::string_view command(data, size);
  if (s->cleaning_up) {
    if (command.substr(0, 5) == "DELE ") s->dele_sent = true;
  } else if (command.substr(0, 5) == "STOR ") {
    command.remove_prefix(5);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.remove_suffix(1);
    s->stored_name = command;
  }
  return 0;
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

// How the printer's side of a closing connection ended.
enum class PrinterEnd { Closed, Stalled };

// curl closes the data connection right after its TLS close, while the end of the file may still
// wait in our socket. Whatever the printer writes after that (its TLS 1.3 session ticket, which a
// busy printer sends late, or its own TLS close) then meets a closed socket; our kernel answers
// with a reset and drops what it had not sent, and the printer keeps a cut file, which a lenient
// one even reports as complete. So a connection is closed once the printer has closed its side
// (what it sends meanwhile is read and dropped: curl has done with the TLS session), or once
// nothing has moved on it for a while.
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
  const bool fin_queued = ::shutdown(socket, SHUT_WR) == 0;
  const PrinterEnd end = wait_for_printer_close(socket, fin_queued);
  if (connection->data) {
    // Whatever the printer answers, a file whose end had not reached it is not on it whole.
    s->cut = s->cut || unacknowledged(socket, fin_queued) > 0;
    // A printer that ended the transfer itself, before it had everything or with a reset (which
    // may fail curl's last write even when it had), says why on the control connection.
    if (end == PrinterEnd::Closed && (s->cut || reset_by_printer(socket))) peek_abort_reply(*s);
  }
  return ::close(socket);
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

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
  auto* s = static_cast<Session*>(user);
  if (s->limit_passed != Step::None) return 1;
  if (total > 0 && !s->cleaning_up) {
    double share = double(sent) / double(total);
    if (share - s->last_share >= 0.05 || (share >= 1 && s->last_share < 1)) {
      s->last_share = share;
      (*s->progress)(share);
    }
  }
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
  for (const Reply* reply : {&s.stor_reply, &s.final_reply, &s.abort_reply})
    if (says_storage_full(*reply))
      return {"UPLOAD_FAILED", "上传到打印机失败：打印机的存储空间已满，请在打印机上删除不需要的文件后重试"};
  if (s.cut || rc == CURLE_OPERATION_TIMEDOUT)
    return {"UPLOAD_FAILED", "上传到打印机失败：打印机中途停止接收文件，文件没有完整送达，请重试"};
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

// Deletes the partial file, over the control connection curl kept, or a new login when it did
// not; true once the printer says it is gone. The login goes only to the certificate just seen.
bool delete_partial_file(CURL* c, Session& s, std::string& detail) {
  if (s.stored_name.find_first_of("\r\n") != std::string::npos) return false;
  if (s.pin->expected.empty()) s.pin->expected = s.pin->seen;
  s.cleaning_up = true;
  s.limit_passed = Step::None;  // every connection given up on is closed by now
  const std::string url = "ftps://" + s.printer->host + ":" + std::to_string(s.printer->ftps_port) + "/";
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> commands(
      curl_slist_append(nullptr, ("DELE " + s.stored_name).c_str()), curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_QUOTE, commands.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(kCleanupLimit.count()));
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
  if (s.dele_reply.code >= 200 && s.dele_reply.code < 300) return true;
  detail +=
      std::string("; 删除不完整文件：") + (s.dele_reply.code ? s.dele_reply.text : std::string(curl_easy_strerror(rc)));
  return false;
}

std::string escape_name(CURL* curl, const std::string& name) {
  char* escaped = curl_easy_escape(curl, name.c_str(), static_cast<int>(name.size()));
  std::string out = escaped ? escaped : name;
  curl_free(escaped);
  return out;
}

}  // namespace

void ftps_upload(const PrinterAddress& printer, PinCheck& pin, const fs::path& file, const std::string& remote_name,
                 const std::function<void(double)>& progress) {
  Session session{&printer, &pin, &progress};  // before the handle: its clean-up closes through it
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::jthread watch([&session](std::stop_token stop) { watch_steps(session, stop); });
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!curl || !in) throw ActionError("UPLOAD_FAILED", "无法读取要上传的文件：" + path_text(file));
  const std::string url =
      "ftps://" + printer.host + ":" + std::to_string(printer.ftps_port) + "/" + escape_name(curl.get(), remote_name);
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, "bblp");
  curl_easy_setopt(c, CURLOPT_PASSWORD, printer.access_code.c_str());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READDATA, in.get());
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fs::file_size(file)));
  // The pin is the whole check: curl's own verification would reject the self-signed certificate.
  // Each of these settings must take, or the access code could travel unchecked.
  if (curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &session) != CURLE_OK)
    tls_setup_failed("FTPS");
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_connected);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &session);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, already_connected);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, close_connection);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &session);
  // Each step keeps its own limit (see watch_steps); curl's connect time-out, which runs from the
  // start through both connections' handshakes and the login, only backs them up.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>((2 * kConnectLimit + 2 * kHandshakeLimit + kLoginLimit + 30s).count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &session);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_reply_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &session);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &session);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);

  const CURLcode rc = curl_easy_perform(c);
  if (pin.mismatch)
    throw ActionError(
        "PRINTER_CERT_CHANGED",
        "打印机的 TLS "
        "证书与上次记录的不一致，已中止（未发送访问码和文件）。若打印机确实更换或重置过，请清除已记录的证书后重试");
  if (session.setup_failed) tls_setup_failed("FTPS");
  if (rc == CURLE_OK && !session.cut) {
    if (!pin.leaf_compared)
      throw ActionError("PRINTER_CERT_UNCHECKED",
                        "上传结束，但未能核对打印机的 TLS 证书，无法确认文件送到了这台打印机，请重试");
    return;
  }
  // curl's own words (English) go to the log; the user reads what happened in Chinese.
  std::string detail = rc != CURLE_OK ? (error_text[0] ? error_text : curl_easy_strerror(rc))
                                      : "the data connection was closed with bytes of the file not taken";
  Failure failure = name_failure(rc, session, printer);
  if (left_a_file(session)) {
    if (delete_partial_file(c, session, detail))
      failure.message += "。打印机上的不完整文件已删除";
    else
      failure.message += "。打印机上可能留有不完整的文件“" + session.stored_name + "”，请勿用它打印，可在打印机上删除";
  }
  fail_with_reason(failure.code, failure.message, detail);
}

}  // namespace bridge
