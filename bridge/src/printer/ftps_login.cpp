#include "printer/ftps_login.hpp"

#include "printer/tcp_peer.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <new>
#include <string>
#include <utility>

namespace bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int port_of(const curl_sockaddr& address) {
  if (address.family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address.addr).sin_port);
  if (address.family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address.addr).sin6_port);
  return 0;
}

Clock::duration limit_of(Step step) {
  switch (step) {
    case Step::Handshake:
    case Step::DataHandshake:
      return kHandshakeLimit;
    case Step::Login:
      return kLoginLimit;
    case Step::Closing:
      return kClosingLimit;
    case Step::None:
      break;
  }
  return Clock::duration::max();
}

// Where a TLS context keeps the login it belongs to.
int login_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int already_connected(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

// Peeks at what the printer sent on `socket` through `tls`, reading the socket with a BIO of our
// own: curl's BIO reads through curl's connection filters, which work only inside a call of curl's
// own (outside one, an error on the socket sends them after a transfer that is not there). curl's
// BIOs are put back after; what was read stays in `tls` for curl to read.
std::string peek_through_own_bio(SSL* tls, int socket, Clock::time_point deadline) {
  BIO* ours = BIO_new_socket(socket, BIO_NOCLOSE);
  if (!ours) return {};
  BIO* curl_in = SSL_get_rbio(tls);
  BIO* curl_out = SSL_get_wbio(tls);
  // Each set0 call frees one reference of the BIO it replaces and takes one of the BIO it sets.
  BIO_up_ref(curl_in);
  BIO_up_ref(curl_out);
  BIO_up_ref(ours);
  SSL_set0_rbio(tls, ours);
  SSL_set0_wbio(tls, ours);
  std::string text;
  char buffer[4096];
  for (;;) {
    const int got = SSL_peek(tls, buffer, sizeof buffer);
    if (got > 0) {
      text.assign(buffer, static_cast<size_t>(got));
      break;
    }
    if (SSL_get_error(tls, got) != SSL_ERROR_WANT_READ || !tcp::wait_readable(socket, deadline)) break;
  }
  SSL_set0_rbio(tls, curl_in);
  SSL_set0_wbio(tls, curl_out);
  ERR_clear_error();  // curl reads OpenSSL's error queue after its own calls
  return text;
}

}  // namespace

void LoginUser::close_data_connection(FtpsLogin&, int socket, bool, int) { ::close(socket); }

Step FtpsLogin::Connection::step() const {
  if (!tls) return data ? Step::DataHandshake : Step::Handshake;
  return data || logged_in ? Step::None : Step::Login;
}

FtpsLogin::FtpsLogin(const PrinterAddress& printer, PinCheck& pin, LoginUser& user)
    : printer_(printer), pin_(pin), user_(user) {
  curl_.reset(curl_easy_init());
  if (!curl_) throw std::bad_alloc();
  CURL* c = curl_.get();
  // The pin is the whole check: curl's own verification would reject the self-signed certificate.
  // Each of these settings must take, or the access code could travel unchecked.
  if (curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, set_up_tls) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, this) != CURLE_OK)
    tls_setup_failed("FTPS");
  const std::string url = "ftps://" + printer.host + ":" + std::to_string(printer.ftps_port) + "/";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, "bblp");
  curl_easy_setopt(c, CURLOPT_PASSWORD, printer.access_code.c_str());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, already_connected);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_reply_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(kReplyLimit.count()));
  // Each step keeps its own limit (see watch); curl's connect time-out, which runs from the start
  // through both connections' handshakes and the login, only backs them up.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>((2 * kConnectLimit + 2 * kHandshakeLimit + kLoginLimit + 30s).count()));
  watch_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

FtpsLogin::~FtpsLogin() { close(); }

CURLcode FtpsLogin::perform() {
  const CURLcode rc = curl_easy_perform(curl_.get());
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return rc;
}

void FtpsLogin::close() {
  if (!curl_) return;
  {
    std::lock_guard hold(lock_);
    closing_since_ = Clock::now();
  }
  curl_.reset();
  failure_ = nullptr;  // nothing is left to fail
}

Step FtpsLogin::overdue(CURLcode rc) const {
  const Step passed = limit_passed_;
  return passed == Step::None && rc == CURLE_OPERATION_TIMEDOUT ? step_ : passed;
}

TlsFault FtpsLogin::tls_fault() const {
  if (setup_fault_ != TlsFault::None) return setup_fault_;
  return pin_.mismatch ? TlsFault::CertChanged : TlsFault::None;
}

bool FtpsLogin::tls_fault_on_data() const {
  // A certificate the control connection shows is checked before any data connection is made.
  return setup_fault_ != TlsFault::None ? setup_fault_on_data_ : pin_.mismatch && data_connections_ > 0;
}

int FtpsLogin::data_socket() const {
  std::lock_guard hold(lock_);
  for (const auto& c : connections_)
    if (c.data) return c.socket;
  return -1;
}

FtpsLogin::Connection* FtpsLogin::connection_of(int socket) {
  for (auto& c : connections_)
    if (c.socket == socket) return &c;
  return nullptr;
}

// Gives up on every step past its limit: its connection is shut down, which ends whatever curl
// waits for on it, even where curl calls nothing of ours meanwhile (it makes a data connection's
// TLS handshake in one call).
void FtpsLogin::watch(std::stop_token stop) {
  std::condition_variable_any tick;
  std::unique_lock hold(lock_);
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    for (auto& c : connections_) {
      const Step step = closing_since_ ? Step::Closing : c.step();
      const Clock::time_point since = closing_since_ ? *closing_since_ : c.since;
      if (c.given_up || step == Step::None || now - since <= limit_of(step)) continue;
      c.given_up = true;
      if (step == Step::Closing)
        closing_overdue_ = true;
      else
        limit_passed_ = step;
      ::shutdown(c.socket, SHUT_RDWR);
    }
    tick.wait_for(hold, stop, 100ms, [] { return false; });
  }
}

// Connects here rather than in curl, whose connect time-out also runs through the handshakes and
// the login: reaching the printer gets its own limit, and its own failure.
curl_socket_t FtpsLogin::open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  auto& login = *static_cast<FtpsLogin*>(self);
  return login.guarded(CURL_SOCKET_BAD, [&]() -> curl_socket_t {
    const bool data = port_of(*address) != login.printer_.ftps_port;
    std::unique_lock hold(login.lock_);
    login.connections_.reserve(login.connections_.size() + 1);  // no throw once connected
    hold.unlock();
    const tcp::Connected made = tcp::connect_within(address->family, address->socktype, address->protocol,
                                                    &address->addr, address->addrlen, kConnectLimit);
    if (made.error) {
      login.connect_error_ = made.error;
      login.connect_error_on_data_ = data;
      return CURL_SOCKET_BAD;
    }
    hold.lock();
    login.connections_.push_back({made.socket, data, Clock::now()});
    login.data_connections_ += data ? 1 : 0;
    login.step_ = login.connections_.back().step();
    return made.socket;
  });
}

int FtpsLogin::close_socket(void* self, curl_socket_t socket) {
  auto& login = *static_cast<FtpsLogin*>(self);
  return login.guarded(-1, [&] {
    std::optional<bool> data;
    int closing_bytes = 0;
    {
      // Out of the watch's sight before it is closed: the watch never touches a closed socket.
      std::lock_guard hold(login.lock_);
      if (Connection* c = login.connection_of(socket)) {
        data = c->data;
        closing_bytes = c->written_after_data;
        login.connections_.erase(login.connections_.begin() + (c - login.connections_.data()));
      }
    }
    if (!data) return ::close(socket);
    if (*data)
      login.user_.close_data_connection(login, socket, login.given_up(), closing_bytes);
    else
      login.close_control_connection(socket);
    return 0;
  });
}

// The printer closes the control connection once it has answered QUIT: waiting for that close
// keeps its last words (a TLS close) from meeting a closed socket. Not on a printer known not to be
// answering, past a limit or with a command left unanswered.
void FtpsLogin::close_control_connection(int socket) {
  if (!given_up() && awaiting_replies_ == 0) {
    Clock::time_point deadline = Clock::now() + kClosingLimit;
    {
      std::lock_guard hold(lock_);
      if (closing_since_) deadline = *closing_since_ + kClosingLimit;
    }
    tcp::wait_for_close(socket, deadline);
  }
  ::close(socket);
}

// curl makes a TLS context for each connection, right after the connection is made (and curl's TLS
// does not read the socket itself, so the context is what tells the connections apart).
CURLcode FtpsLogin::set_up_tls(CURL*, void* tls_context, void* self) {
  auto& login = *static_cast<FtpsLogin*>(self);
  return login.guarded(CURLE_SSL_CERTPROBLEM, [&] {
    auto* ctx = static_cast<SSL_CTX*>(tls_context);
    // Trust on first use covers a login's first connection only: every later one, the data
    // connections and later logins, must show the certificate it showed.
    if (login.pin_.expected.empty() && !login.pin_.seen.empty()) login.pin_.expected = login.pin_.seen;
    std::lock_guard hold(login.lock_);
    Connection* c = login.connections_.empty() ? nullptr : &login.connections_.back();
    if (c && apply_pin(ctx, &login.pin_) && login_index() >= 0 &&
        SSL_CTX_set_ex_data(ctx, login_index(), &login) == 1) {
      c->tls_context = ctx;
      SSL_CTX_set_info_callback(ctx, on_tls_state);
      // In place of curl's own, which only traces the handshake for its verbose output.
      SSL_CTX_set_msg_callback(ctx, on_tls_record);
      return CURLE_OK;
    }
    login.setup_fault_ = TlsFault::SetupFailed;
    login.setup_fault_on_data_ = c && c->data;
    return CURLE_SSL_CERTPROBLEM;  // ends the handshake before anything is sent on it
  });
}

void FtpsLogin::on_tls_state(const SSL* tls, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
  const SSL_CTX* ctx = SSL_get_SSL_CTX(tls);
  auto* login = static_cast<FtpsLogin*>(SSL_CTX_get_ex_data(ctx, login_index()));
  if (!login) return;
  login->guarded(0, [&] {
    std::lock_guard hold(login->lock_);
    for (auto& c : login->connections_) {
      // TLS 1.3 reports a session ticket's arrival as a handshake too: only the first one counts.
      if (c.tls_context != ctx || c.tls) continue;
      c.tls = const_cast<SSL*>(tls);
      c.since = Clock::now();
      login->step_ = c.step();
    }
    return 0;
  });
}

// Counts what goes on each connection after its last record of application data: once curl has
// sent the file, its TLS close. OpenSSL reports each record's header as it is about to write it;
// TLS 1.3 hides a record's type inside it, behind a header that says application data, and
// reports that inner type right after the header.
void FtpsLogin::on_tls_record(int write, int, int content_type, const void* bytes, size_t length, SSL* tls, void*) {
  if (!write || length == 0 || (content_type != SSL3_RT_HEADER && content_type != SSL3_RT_INNER_CONTENT_TYPE)) return;
  const SSL_CTX* ctx = SSL_get_SSL_CTX(tls);
  auto* login = static_cast<FtpsLogin*>(SSL_CTX_get_ex_data(ctx, login_index()));
  if (!login) return;
  const auto* byte = static_cast<const unsigned char*>(bytes);
  login->guarded(0, [&] {
    std::lock_guard hold(login->lock_);
    for (auto& c : login->connections_) {
      if (c.tls_context != ctx) continue;
      if (content_type == SSL3_RT_HEADER && length >= SSL3_RT_HEADER_LENGTH) {
        c.record_length = SSL3_RT_HEADER_LENGTH + (byte[3] << 8 | byte[4]);
        c.written_after_data_before_record = c.written_after_data;
        c.written_after_data = byte[0] == SSL3_RT_APPLICATION_DATA ? 0 : c.written_after_data + c.record_length;
      } else if (content_type == SSL3_RT_INNER_CONTENT_TYPE && byte[0] != SSL3_RT_APPLICATION_DATA) {
        c.written_after_data = c.written_after_data_before_record + c.record_length;
      }
    }
    return 0;
  });
}

// curl hands the printer's replies to the header callback, a line at a time.
size_t FtpsLogin::on_reply_line(char* text, size_t size, size_t count, void* self) {
  auto& login = *static_cast<FtpsLogin*>(self);
  return login.guarded(size_t{0}, [&] {
    const std::optional<FtpReply> reply = login.reader_.feed(std::string_view(text, size * count));
    if (!reply) return size * count;
    if (!reply->preliminary() && login.awaiting_replies_ > 0) --login.awaiting_replies_;
    {
      std::lock_guard hold(login.lock_);
      for (auto& c : login.connections_) {
        if (reply->code == 230 && !c.data) c.logged_in = true;
        // A printer serves the data connection once it has taken the command: its handshake's time
        // runs from the go-ahead.
        if (reply->preliminary() && c.data && !c.tls) c.since = Clock::now();
      }
      if (reply->code == 230) login.step_ = Step::None;
    }
    login.user_.reply_came(*reply);
    return size * count;
  });
}

// The commands curl sends: the debug callback sees them all, the password too, which is never
// handed on.
int FtpsLogin::on_debug(CURL*, curl_infotype type, char* text, size_t size, void* self) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto& login = *static_cast<FtpsLogin*>(self);
  return login.guarded(0, [&] {
    std::string_view command(text, size);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.remove_suffix(1);
    ++login.awaiting_replies_;
    if (command.substr(0, 5) != "PASS ") login.user_.command_sent(command);
    return 0;
  });
}

FtpReply FtpsLogin::peek_reply(std::chrono::milliseconds wait) {
  SSL* tls = nullptr;
  int socket = -1;
  {
    std::lock_guard hold(lock_);
    for (const auto& c : connections_)
      if (!c.data && c.tls) tls = c.tls, socket = c.socket;
  }
  // A reset control connection has nothing more to tell.
  if (!tls || tcp::gone(socket)) return {};
  const std::string text = peek_through_own_bio(tls, socket, Clock::now() + wait);
  FtpReplyReader reader;
  std::string_view rest = text;
  for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1))
    if (std::optional<FtpReply> reply = reader.feed(rest.substr(0, end))) return *reply;
  return {};
}

}  // namespace bridge
