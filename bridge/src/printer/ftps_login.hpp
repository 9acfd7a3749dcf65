// One login to the printer's FTP service with libcurl, which speaks implicit FTPS for "ftps://" URLs
// (TLS before the greeting, as the printer expects), and the hooks around it for what curl does not
// keep: the certificate pin on every connection, our own connect with its limit, each step's time
// limit watched from a thread of its own, the printer's replies and the commands sent, a look
// ahead at a reply curl will not read, what curl wrote on a connection after its data (its TLS
// close), and each connection as curl closes it. The upload and the follow-up after it each make
// their own.
//
// Keeps: the curl handle, the connections it opened (the only state the watch thread shares), the
// step the login is in, what went wrong at the connections and certificates, and a failure thrown
// inside a callback until curl has returned.
#pragma once

#include "printer/ftp_reply.hpp"
#include "printer/printer_address.hpp"
#include "printer/tls_pin.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;

namespace bridge {

// Reaching the printer: a TCP connection, nothing more.
inline constexpr std::chrono::seconds kConnectLimit{10};
// A printer that answered but is busy elsewhere may be slow to finish a TLS handshake (each
// connection's on its own) or the login; past these it is not coming.
inline constexpr std::chrono::seconds kHandshakeLimit{20};
inline constexpr std::chrono::seconds kLoginLimit{20};
// Every other reply, the go-ahead for the file and the reply after it included.
inline constexpr std::chrono::seconds kReplyLimit{30};
// Once a login is done with: its QUIT and the printer's close of the control connection.
inline constexpr std::chrono::seconds kClosingLimit{3};

// The steps of a login that have a limit of their own, as they are named to the user.
enum class Step { None, Handshake, Login, DataHandshake, Closing };

// What went wrong with a connection's certificate check.
enum class TlsFault { None, SetupFailed, CertChanged };

class FtpsLogin;

// Whoever uses a login hears from it through these, on curl's thread.
class LoginUser {
 public:
  // A command curl sent, the password's never.
  virtual void command_sent(std::string_view /*command*/) {}
  virtual void reply_came(const FtpReply& /*reply*/) {}
  // A data connection curl is done with: the user closes it, or keeps it past curl's close.
  // `given_up`: a limit passed, the printer is not answering. `closing_bytes`: what curl wrote on
  // it after the last of the data, in whole TLS records (its TLS close): the last bytes written, and
  // none of the data.
  virtual void close_data_connection(FtpsLogin& login, int socket, bool given_up, int closing_bytes);

 protected:
  ~LoginUser() = default;
};

class FtpsLogin {
 public:
  // Sets up a handle for `printer`, the connections checked against `pin` (which, empty, takes the
  // first certificate seen for the login's later connections too). Throws TLS_SETUP_FAILED when a
  // certificate-check setting did not take.
  FtpsLogin(const PrinterAddress& printer, PinCheck& pin, LoginUser& user);
  FtpsLogin(const FtpsLogin&) = delete;
  FtpsLogin& operator=(const FtpsLogin&) = delete;
  ~FtpsLogin();

  // For the user's own options; null once closed.
  CURL* handle() const { return curl_.get(); }
  // Runs the handle; a failure thrown inside one of the login's callbacks is rethrown here.
  CURLcode perform();
  // Done with the printer: QUIT and what curl keeps open are closed within kClosingLimit.
  void close();

  // The next reply on the control connection, read ahead without taking it from curl, waiting at
  // most `wait`; none where the control connection is gone. For a reply curl will not read (it
  // closes the control connection unread after the data connection failed). Only from a callback
  // of this login, on curl's thread.
  FtpReply peek_reply(std::chrono::milliseconds wait);

  // Runs the body of a callback of this login's handle, the user's own included: nothing thrown
  // may unwind through curl's or OpenSSL's frames. The failure is kept for perform() to rethrow,
  // and the callback answers `failed`.
  template <typename Result, typename Body>
  Result guarded(Result failed, Body&& body) noexcept {
    try {
      return body();
    } catch (...) {
      if (!failure_) failure_ = std::current_exception();
      return failed;
    }
  }

  // The data connection's socket while curl has one open, or -1.
  int data_socket() const;

  // The step given up on its limit; or, after curl's own time-out (`rc`), the step it hit in.
  Step overdue(CURLcode rc) const;
  // The connection that could not be made: its errno (0: none), and whether it was a data one.
  int connect_error() const { return connect_error_; }
  bool connect_error_on_data() const { return connect_error_on_data_; }
  // What went wrong with a certificate check, and whether on a data connection.
  TlsFault tls_fault() const;
  bool tls_fault_on_data() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int socket;
    bool data;                // the file's connection, not the control connection
    Clock::time_point since;  // of the step it is in
    const void* tls_context = nullptr;
    SSL* tls = nullptr;  // once its handshake is done
    bool logged_in = false;
    bool given_up = false;
    // The bytes of the TLS records written on it since its last record of application data, and
    // for the record being written, its length and that count before it.
    int written_after_data = 0;
    int record_length = 0;
    int written_after_data_before_record = 0;
    Step step() const;
  };

  static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address);
  static int close_socket(void* self, curl_socket_t socket);
  static CURLcode set_up_tls(CURL*, void* tls_context, void* self);
  static void on_tls_state(const SSL* tls, int where, int);
  static void on_tls_record(int write, int, int content_type, const void* bytes, size_t length, SSL* tls, void*);
  static size_t on_reply_line(char* text, size_t size, size_t count, void* self);
  static int on_debug(CURL*, curl_infotype type, char* text, size_t size, void* self);
  void watch(std::stop_token stop);
  void close_control_connection(int socket);
  Connection* connection_of(int socket);
  bool given_up() const { return limit_passed_ != Step::None || closing_overdue_; }

  const PrinterAddress& printer_;
  PinCheck& pin_;
  LoginUser& user_;
  std::exception_ptr failure_;

  // Curl's thread only.
  FtpReplyReader reader_;
  Step step_ = Step::None;
  int awaiting_replies_ = 0;  // commands sent whose final reply has not come
  int connect_error_ = 0;
  bool connect_error_on_data_ = false;
  TlsFault setup_fault_ = TlsFault::None;
  bool setup_fault_on_data_ = false;
  int data_connections_ = 0;

  // Shared with the watch thread.
  mutable std::mutex lock_;
  std::vector<Connection> connections_;
  std::optional<Clock::time_point> closing_since_;  // once close() began
  std::atomic<Step> limit_passed_ = Step::None;     // the step given up on, closing aside
  std::atomic<bool> closing_overdue_ = false;

  std::jthread watch_;
  // Last: destroyed first, while the watch still bounds the closing.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_{nullptr, curl_easy_cleanup};
};

}  // namespace bridge
