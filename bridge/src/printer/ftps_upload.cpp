// The upload itself: one login (ftps_login.hpp) sends the file, and this decides whether the
// printer has it whole, from one value that says how the data connection ended (DataEnd) and the
// printer's reply; where those leave a doubt, from the file's size on the printer, asked over a login
// of its own (ftps_follow_up.hpp), which also removes a file a failure left short. Keeps the file as
// curl reads it, the progress, the outcome as it is learnt, and the data connection that carried
// the whole file, held until the verdict.
#include "printer/ftps_upload.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "printer/ftps_follow_up.hpp"
#include "printer/ftps_login.hpp"
#include "printer/tcp_peer.hpp"
#include "printer/upload_failure.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace bridge {
namespace {

using Clock = std::chrono::steady_clock;

// The transfer's low-speed limit: nothing moved for this long, the printer has stopped taking the
// file. It holds while curl sends and while the end of the file waits in our socket.
constexpr std::chrono::seconds kLowSpeedTime{30};
// A printer that read the whole file closes its side of the data connection around its reply.
constexpr std::chrono::seconds kPrinterCloseWait{2};
// A printer that cut the data connection says why on the control connection at once.
constexpr std::chrono::seconds kAbortReplyWait{3};

// The data connection's end, for the log.
const char* told(DataEnd end) {
  switch (end) {
    case DataEnd::Unused:
      return "no byte of the file was sent";
    case DataEnd::Cut:
      return "the data connection ended with bytes of the file never sent";
    case DataEnd::Stalled:
      return "nothing moved on the data connection for the low-speed limit, with bytes of the file not taken";
    case DataEnd::SentThenReset:
      return "the printer reset the data connection before acknowledging every byte sent";
    case DataEnd::Taken:
      return "the printer took every byte";
    case DataEnd::TakenThenReset:
      return "the printer reset the data connection after taking every byte";
    case DataEnd::TakenNotClosed:
      return "the printer did not close the data connection after taking every byte";
    case DataEnd::Closed:
      return "the printer took every byte and closed the data connection";
  }
  return "";
}

class Upload final : public LoginUser {
 public:
  Upload(std::FILE* file, curl_off_t size, const std::function<void(double)>& progress)
      : file_(file), size_(size), progress_(progress) {}
  // Left by a failure of ours (one thrown out of curl), the upload has failed all the same.
  ~Upload() { held_.reset(); }
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // Sends the file as `remote_name` over `login`; curl's result, with the data connection's end
  // settled and its socket closed: gracefully only where the printer has the file whole.
  CURLcode send(FtpsLogin& login, const PrinterAddress& printer, const std::string& remote_name);

  UploadOutcome& outcome() { return outcome_; }
  curl_off_t size() const { return size_; }
  // curl's own words for what went wrong, for the log.
  std::string curl_words(CURLcode rc) const { return error_text_[0] ? error_text_ : curl_easy_strerror(rc); }
  void report_whole() { report(size_); }

 private:
  void command_sent(std::string_view command) override;
  void reply_came(const FtpReply& reply) override;
  void close_data_connection(FtpsLogin& login, int socket, bool given_up, int closing_bytes) override;
  static size_t read_file(char* buffer, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent);
  void report(curl_off_t acknowledged);

  std::FILE* file_;
  const curl_off_t size_;
  curl_off_t read_ = 0;                     // of the file, by curl
  curl_off_t sent_ = 0;                     // of the file, by curl
  curl_off_t acknowledged_ = 0;             // of the file, by the printer, as far as we can tell
  Clock::time_point moved_ = Clock::now();  // the last time curl sent more, or the printer took more
  const std::function<void(double)>& progress_;
  double last_share_ = -1;
  FtpsLogin* login_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {0};
  UploadOutcome outcome_;
  // The data connection that carried the whole file: kept open past curl's close until curl has
  // the printer's reply, so that what still waits in it can reach a printer that is only slow, and
  // nothing the printer sends meets a closed socket.
  tcp::HeldSocket held_;
};

std::string escape_name(CURL* curl, const std::string& name) {
  char* escaped = curl_easy_escape(curl, name.c_str(), static_cast<int>(name.size()));
  std::string out = escaped ? escaped : name;
  curl_free(escaped);
  return out;
}

CURLcode Upload::send(FtpsLogin& login, const PrinterAddress& printer, const std::string& remote_name) {
  login_ = &login;
  CURL* c = login.handle();
  const std::string url =
      "ftps://" + printer.host + ":" + std::to_string(printer.ftps_port) + "/" + escape_name(c, remote_name);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_file);
  curl_easy_setopt(c, CURLOPT_READDATA, this);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, size_);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kLowSpeedTime.count()));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text_);

  const CURLcode rc = login.perform();
  DataEnd& end = outcome_.data_end;
  if (rc == CURLE_OK && end == DataEnd::Taken) {
    // Taken is the printer's network stack having our bytes; a printer that read them all closes
    // its side around its reply. A reset, or no close, leaves a doubt that only its size settles.
    switch (tcp::wait_for_close(held_.get(), Clock::now() + kPrinterCloseWait)) {
      case tcp::PeerSide::Closed:
        end = DataEnd::Closed;
        break;
      case tcp::PeerSide::Reset:
        end = DataEnd::TakenThenReset;
        break;
      case tcp::PeerSide::Open:
        end = DataEnd::TakenNotClosed;
        break;
    }
  }
  // Once the upload has failed, or the printer's copy is in doubt, nothing more of the file may
  // reach it.
  if (rc == CURLE_OK && end == DataEnd::Closed)
    held_.close();
  else
    held_.reset();
  return rc;
}

void Upload::command_sent(std::string_view command) {
  if (command.substr(0, 5) == "STOR ") outcome_.stored_name = command.substr(5);
}

void Upload::reply_came(const FtpReply& reply) {
  if (outcome_.stored_name.empty()) return;
  if (!outcome_.stor_reply.came())
    outcome_.stor_reply = reply;
  else if (!outcome_.final_reply.came())
    outcome_.final_reply = reply;
}

void Upload::close_data_connection(FtpsLogin& login, int socket, bool given_up, int closing_bytes) {
  tcp::HeldSocket closing(socket);
  if (read_ == 0) return;  // nothing of the file went on it
  curl_off_t uploaded = 0;
  curl_easy_getinfo(login.handle(), CURLINFO_SIZE_UPLOAD_T, &uploaded);
  if (given_up || uploaded < size_) {
    // The transfer ended with part of the file sent: whatever the printer answers, it does not have
    // the file whole, and nothing more of it may reach it.
    outcome_.data_end = DataEnd::Cut;
    const bool printer_ended = tcp::drop_what_arrived(socket) != tcp::PeerSide::Open || tcp::gone(socket);
    closing.reset();
    // A printer that ended the transfer itself says why on the control connection, which curl
    // closes unread after a transfer that failed.
    if (printer_ended && !given_up) outcome_.abort_reply = login.peek_reply(kAbortReplyWait);
    return;
  }
  // curl has sent the whole file, and closes the data connection right after its TLS close, while
  // the end of the file may still wait in our socket: a printer busy elsewhere takes it when it
  // can. So the connection stays open, what the printer sends on it is read and dropped, and the
  // wait ends once the printer has taken every byte, or reset the connection, or nothing moved for
  // the low-speed limit. Progress counts what the printer took.
  const bool reset_before = tcp::gone(socket);  // before our FIN, only a reset closes a connection
  const bool fin_queued = ::shutdown(socket, SHUT_WR) == 0;
  const tcp::Taken taken = reset_before ? tcp::Taken::Reset
                                        : tcp::wait_until_taken(socket, fin_queued, moved_, kLowSpeedTime,
                                                                [&](int left) { report(size_ - left); });
  // What the printer did not take, or what was never sent, is the last of what went; of the file,
  // only what comes before curl's TLS close. A printer that resets the connection as it reads the
  // file's end leaves that close unacknowledged, and at times the file's end too: its reset overtook
  // its acknowledgement.
  const bool file_taken = tcp::unacknowledged(socket, fin_queued) <= closing_bytes;
  const bool file_sent = tcp::unsent(socket, fin_queued) <= closing_bytes;
  switch (taken) {
    case tcp::Taken::All:
      outcome_.data_end = DataEnd::Taken;
      break;
    case tcp::Taken::Reset:
      outcome_.data_end = file_taken ? DataEnd::TakenThenReset : file_sent ? DataEnd::SentThenReset : DataEnd::Cut;
      break;
    case tcp::Taken::Stalled:
      outcome_.data_end = file_taken ? DataEnd::TakenNotClosed : DataEnd::Stalled;
      break;
  }
  held_ = std::move(closing);
}

// Hands curl the file, counting what it took.
size_t Upload::read_file(char* buffer, size_t size, size_t count, void* self) {
  auto& upload = *static_cast<Upload*>(self);
  const size_t got = std::fread(buffer, 1, size * count, upload.file_);
  if (got == 0 && std::ferror(upload.file_)) return CURL_READFUNC_ABORT;
  upload.read_ += static_cast<curl_off_t>(got);
  return got;
}

// What curl has sent, less what still waits in the data connection's socket: the printer's share.
int Upload::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto& upload = *static_cast<Upload*>(self);
  return upload.login_->guarded(1, [&] {
    if (upload.outcome_.data_end != DataEnd::Unused) return 0;  // counted as the data connection closed
    if (sent > upload.sent_) {
      upload.sent_ = sent;
      upload.moved_ = Clock::now();
    }
    const int socket = upload.login_->data_socket();
    upload.report(sent - (socket >= 0 ? tcp::unacknowledged(socket, false) : 0));
    return 0;
  });
}

// The printer's share of the file, what it took, goes out in steps of 5 %, and 100 % only once it
// has every byte.
void Upload::report(curl_off_t acknowledged) {
  if (acknowledged > acknowledged_) {
    acknowledged_ = acknowledged;
    moved_ = Clock::now();
  }
  if (!progress_ || size_ <= 0) return;
  const double share = std::clamp(double(acknowledged) / double(size_), 0.0, 1.0);
  if (share - last_share_ >= 0.05 || (share >= 1 && last_share_ < 1)) {
    last_share_ = share;
    progress_(share);
  }
}

}  // namespace

void ftps_upload(const PrinterAddress& printer, PinCheck& pin, const fs::path& file, const std::string& remote_name,
                 const std::function<void(double)>& progress) {
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  std::error_code size_error;
  const auto size = fs::file_size(file, size_error);
  if (!in || size_error) throw ActionError("UPLOAD_FAILED", "无法读取要上传的文件：" + path_text(file));
  Upload upload(in.get(), static_cast<curl_off_t>(size), progress);
  UploadOutcome& outcome = upload.outcome();
  std::string detail;
  {
    FtpsLogin login(printer, pin, upload);
    outcome.transfer = upload.send(login, printer, remote_name);
    outcome.overdue = login.overdue(outcome.transfer);
    outcome.connect_error = login.connect_error();
    outcome.connect_error_on_data = login.connect_error_on_data();
    outcome.tls_fault = login.tls_fault();
    outcome.tls_fault_on_data = login.tls_fault_on_data();
    detail = outcome.transfer != CURLE_OK ? upload.curl_words(outcome.transfer) : told(outcome.data_end);
    login.close();  // whatever follows uses a login of its own
  }

  const bool confirmed = outcome.transfer == CURLE_OK && outcome.data_end == DataEnd::Closed;
  // The clean-up, its login made at its first question: the size, then the removal, within one limit.
  std::optional<FollowUp> follow_up;
  if (!confirmed && printer_copy(outcome) == PrinterCopy::InDoubt) {
    // Only the file's size settles what the printer has.
    const std::optional<std::int64_t> copy = follow_up.emplace(printer, pin).size_of(outcome.stored_name, detail);
    outcome.size = !copy ? SizeCheck::Untold : *copy == upload.size() ? SizeCheck::Same : SizeCheck::Differs;
    if (copy) detail += "; the printer's copy has " + std::to_string(*copy) + " bytes";
  }
  if (confirmed || (outcome.transfer == CURLE_OK && outcome.size == SizeCheck::Same)) {
    if (!pin.leaf_compared)
      throw ActionError("PRINTER_CERT_UNCHECKED",
                        "上传结束，但未能核对打印机的 TLS 证书，无法确认文件送到了这台打印机，请重试");
    upload.report_whole();
    return;
  }

  // Only a file known short is removed: one that may be whole stays, named.
  if (printer_copy(outcome) == PrinterCopy::Short) {
    if (!follow_up) follow_up.emplace(printer, pin);
    outcome.removed = follow_up->remove(outcome.stored_name, detail);
  }
  const Failure failure = name_failure(outcome, printer);
  fail_with_reason(failure.code, failure.message, detail);
}

}  // namespace bridge
