// libcurl speaks implicit FTPS for "ftps://" URLs: TLS before the greeting, as the printer expects.
#include "printer/ftps_upload.hpp"

#include <curl/curl.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

namespace bridge {
namespace {

using namespace std::chrono_literals;

// How long a closing connection may see nothing move before it is closed anyway.
constexpr std::chrono::seconds kCloseStall = 10s;

struct Transfer {
  const std::function<void(double)>* progress;
  double last = -1;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(user);
  if (total > 0) {
    double share = double(sent) / double(total);
    if (share - t->last >= 0.05 || (share >= 1 && t->last < 1)) {
      t->last = share;
      (*t->progress)(share);
    }
  }
  return 0;
}

struct PinnedContext {
  PinCheck* pin;
  bool setup_failed = false;
};

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  auto* pinned = static_cast<PinnedContext*>(user);
  if (apply_pin(static_cast<SSL_CTX*>(ssl_ctx), pinned->pin)) return CURLE_OK;
  pinned->setup_failed = true;
  return CURLE_SSL_CERTPROBLEM;  // ends the handshake before the login
}

int unsent_bytes(curl_socket_t socket) {
  int queued = 0;
  return ::ioctl(socket, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

// curl closes the data connection right after its TLS close, while the end of the file may still
// wait in our socket. Whatever the printer writes after that (its TLS 1.3 session ticket, which a
// busy printer sends late, or its own TLS close) then meets a closed socket; our kernel answers
// with a reset and drops what it had not sent, and the printer keeps a cut file, which a lenient
// one even reports as complete. So a connection is closed once the printer has closed its side
// (what it sends meanwhile is read and dropped: curl has done with the TLS session), or once
// nothing has moved on it for a while.
int close_once_printer_done(void*, curl_socket_t socket) {
  ::shutdown(socket, SHUT_WR);
  char discard[4096];
  int unsent = unsent_bytes(socket);
  for (auto still = 0s; still < kCloseStall;) {
    pollfd readable{socket, POLLIN, 0};
    const int ready = ::poll(&readable, 1, 1000);
    if (ready > 0) {
      const ssize_t got = ::read(socket, discard, sizeof discard);
      if (got > 0) {
        still = 0s;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // the printer's close, a reset, or a socket that never connected
      }
      continue;
    }
    if (ready < 0 && errno != EINTR) break;
    const int now = unsent_bytes(socket);
    still = now < unsent ? 0s : still + 1s;
    unsent = now;
  }
  return ::close(socket);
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
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!curl || !in) throw ActionError("UPLOAD_FAILED", "无法读取要上传的文件：" + path_text(file));
  const std::string url =
      "ftps://" + printer.host + ":" + std::to_string(printer.ftps_port) + "/" + escape_name(curl.get(), remote_name);
  char error_text[CURL_ERROR_SIZE] = {0};
  Transfer transfer{&progress};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, "bblp");
  curl_easy_setopt(c, CURLOPT_PASSWORD, printer.access_code.c_str());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READDATA, in.get());
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fs::file_size(file)));
  // The pin is the whole check: curl's own verification would reject the self-signed certificate.
  // Each of these settings must take, or the access code could travel unchecked.
  PinnedContext pinned{&pin};
  if (curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &pinned) != CURLE_OK)
    tls_setup_failed("FTPS");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, close_once_printer_done);

  const CURLcode rc = curl_easy_perform(c);
  if (pin.mismatch)
    throw ActionError(
        "PRINTER_CERT_CHANGED",
        "打印机的 TLS "
        "证书与上次记录的不一致，已中止（未发送访问码和文件）。若打印机确实更换或重置过，请清除已记录的证书后重试");
  if (pinned.setup_failed) tls_setup_failed("FTPS");
  if (rc == CURLE_OK) {
    if (!pin.leaf_compared)
      throw ActionError("PRINTER_CERT_UNCHECKED",
                        "上传结束，但未能核对打印机的 TLS 证书，无法确认文件送到了这台打印机，请重试");
    return;
  }
  // curl's own words (English) go to the log; the user reads what happened in Chinese.
  const std::string detail = error_text[0] ? error_text : curl_easy_strerror(rc);
  const std::string where = "打印机 " + printer.host + "（FTPS 端口 " + std::to_string(printer.ftps_port) + "）";
  switch (rc) {
    case CURLE_LOGIN_DENIED:
      fail_with_reason("PRINTER_AUTH_FAILED", "打印机拒绝登录：访问码（Access Code）不正确", detail);
    case CURLE_COULDNT_RESOLVE_HOST:
      fail_with_reason("PRINTER_UNREACHABLE", "无法连接" + where + "：找不到该地址，请检查 IP 地址", detail);
    case CURLE_COULDNT_CONNECT:
      fail_with_reason("PRINTER_UNREACHABLE", "无法连接" + where + "：连接被拒绝，请确认打印机已开机并开启局域网模式",
                       detail);
    case CURLE_OPERATION_TIMEDOUT:
      fail_with_reason("PRINTER_UNREACHABLE", "无法连接" + where + "：连接超时，请确认打印机与电脑在同一局域网",
                       detail);
    case CURLE_SSL_CONNECT_ERROR:
      fail_with_reason("UPLOAD_FAILED", "上传到打印机失败：与" + where + "建立加密连接失败", detail);
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_DISK_FULL:
      fail_with_reason("UPLOAD_FAILED", "上传到打印机失败：打印机拒绝写入文件，请检查存储卡是否已插入且有剩余空间",
                       detail);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      fail_with_reason("UPLOAD_FAILED", "上传到打印机失败：传输中连接中断，请重试", detail);
    default:
      fail_with_reason("UPLOAD_FAILED",
                       "上传到打印机失败（错误码 " + std::to_string(static_cast<int>(rc)) + "），请重试", detail);
  }
}

}  // namespace bridge
