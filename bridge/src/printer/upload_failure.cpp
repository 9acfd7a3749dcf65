#include "printer/upload_failure.hpp"

#include <cerrno>

namespace bridge {
namespace {

std::string seconds(std::chrono::seconds limit) { return std::to_string(limit.count()) + " 秒"; }

Failure upload_failed(const std::string& what) { return {"UPLOAD_FAILED", "上传到打印机失败：" + what}; }

bool any_says(const UploadOutcome& o, FileAnswer answer) {
  for (const FtpReply* reply : {&o.stor_reply, &o.final_reply, &o.abort_reply})
    if (what_it_says(*reply) == answer) return true;
  return false;
}

bool every_byte_sent(DataEnd end) {
  return end == DataEnd::SentThenReset || end == DataEnd::Taken || end == DataEnd::TakenThenReset ||
         end == DataEnd::TakenNotClosed || end == DataEnd::Closed;
}

bool fails_the_file(FileAnswer answer) {
  return answer == FileAnswer::StoreFull || answer == FileAnswer::WriteFailed || answer == FileAnswer::Refused ||
         answer == FileAnswer::Failed;
}

// The printer's reply after the file, or the one read ahead after a cut, failed the transfer.
bool failed_by_a_reply(const UploadOutcome& o) {
  return fails_the_file(what_it_says(o.final_reply)) || fails_the_file(what_it_says(o.abort_reply));
}

// The failure itself, said of the file only where the failure is about the printer's copy.
Failure failure_of(const UploadOutcome& o, const PrinterAddress& printer) {
  const std::string where = "打印机 " + printer.host + "（FTPS 端口 " + std::to_string(printer.ftps_port) + "）";
  const std::string cut = "打印机中途停止接收文件，文件没有完整送达，请重试";

  // The printer said it has the file, and its size says otherwise, or nothing.
  if (o.transfer == CURLE_OK) {
    if (o.size == SizeCheck::Untold)
      return upload_failed("打印机报告已收到文件，但无法确认文件完整送达（打印机未告知文件大小），请重试");
    return upload_failed(cut);
  }
  // Every byte went and the printer's copy has the file's size: it may well be whole, but the
  // printer never said so.
  if (printer_copy(o) == PrinterCopy::FullSize)
    return upload_failed("文件已全部发出，打印机上的文件“" + o.stored_name +
                         "”大小与原文件一致，但打印机没有确认接收完成。可在打印机上直接打印该文件，或重新发送");

  // A certificate check: on the control connection before the access code, on a data connection
  // after the login and STOR, before any of the file.
  if (o.tls_fault == TlsFault::CertChanged)
    return o.tls_fault_on_data
               ? upload_failed("传输文件的连接出示的 TLS 证书与打印机的不一致，已中止，文件未发送")
               : Failure{"PRINTER_CERT_CHANGED",
                         "打印机的 TLS 证书与上次记录的不一致，已中止（未发送访问码和文件）。若打印机确实更换或重置过，"
                         "请清除已记录的证书后重试"};
  if (o.tls_fault == TlsFault::SetupFailed)
    return {"TLS_SETUP_FAILED", o.tls_fault_on_data ? "无法为传输文件的连接设置 TLS 证书核对，已中止，文件未发送"
                                                    : tls_setup_message("FTPS")};

  if (o.connect_error_on_data) return upload_failed("打印机已登录，但传输文件的连接无法建立，请重试");
  if (o.connect_error && o.transfer == CURLE_COULDNT_CONNECT) {
    if (o.connect_error == ETIMEDOUT)
      return {"PRINTER_UNREACHABLE", "无法连接" + where + "：连接超时，请确认打印机与电脑在同一局域网"};
    return {"PRINTER_UNREACHABLE", "无法连接" + where + "：连接被拒绝，请确认打印机已开机并开启局域网模式"};
  }
  if (o.transfer == CURLE_COULDNT_RESOLVE_HOST)
    return {"PRINTER_UNREACHABLE", "无法连接" + where + "：找不到该地址，请检查 IP 地址"};

  switch (o.overdue) {
    case Step::Handshake:
      return upload_failed(where + "已应答，但加密握手未在 " + seconds(kHandshakeLimit) +
                           "内完成，打印机可能正忙，请稍后重试");
    case Step::Login:
      return upload_failed(where + "已应答，但登录未在 " + seconds(kLoginLimit) + "内完成，打印机可能正忙，请稍后重试");
    case Step::DataHandshake:
      return upload_failed("打印机已登录，但传输文件的连接未在 " + seconds(kHandshakeLimit) +
                           "内完成加密握手，打印机可能正忙，请稍后重试");
    case Step::None:
    case Step::Closing:
      break;
  }
  if (o.transfer == CURLE_LOGIN_DENIED) return {"PRINTER_AUTH_FAILED", "打印机拒绝登录：访问码（Access Code）不正确"};

  // What the printer said of the file, whatever became of the connections meanwhile.
  if (any_says(o, FileAnswer::StoreFull))
    return upload_failed("打印机的存储空间已满，请在打印机上删除不需要的文件后重试");
  if (any_says(o, FileAnswer::WriteFailed))
    return upload_failed(
        "打印机无法写入文件（存储空间可能已满，或存储卡有故障），请在打印机上删除不需要的文件或检查存储卡后重试");
  // curl may go on after a refused STOR and fail on something else: the refusal is what happened.
  if (what_it_says(o.stor_reply) == FileAnswer::Refused)
    return upload_failed("打印机拒绝写入文件（打印机回复：" + std::to_string(o.stor_reply.code) + " " +
                         words_of(o.stor_reply) + "），请检查存储卡是否已插入且未写保护");

  // Bytes of the file never reached the printer, or it reset the connection and said it failed.
  if (o.data_end == DataEnd::Cut || o.data_end == DataEnd::Stalled ||
      (o.data_end == DataEnd::SentThenReset && failed_by_a_reply(o)))
    return upload_failed(cut);
  if (o.transfer == CURLE_OPERATION_TIMEDOUT)
    return upload_failed(every_byte_sent(o.data_end)
                             ? "文件已全部发出，但打印机没有确认接收完成，请重试"
                             : "打印机未在 " + seconds(kReplyLimit) + "内回应，打印机可能正忙，请稍后重试");
  switch (o.transfer) {
    case CURLE_SSL_CONNECT_ERROR:
      return upload_failed("与" + where + "建立加密连接失败");
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
      return upload_failed("打印机拒绝写入文件，请检查存储卡是否已插入且有剩余空间");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return upload_failed("传输中连接中断，请重试");
    default:
      return {"UPLOAD_FAILED",
              "上传到打印机失败（错误码 " + std::to_string(static_cast<int>(o.transfer)) + "），请重试"};
  }
}

// What became of the printer's copy, said after the failure. Only a copy known short is called
// incomplete.
std::string note_on_the_copy(const UploadOutcome& o) {
  switch (printer_copy(o)) {
    case PrinterCopy::None:
    case PrinterCopy::FullSize:  // the failure says it
      return "";
    case PrinterCopy::Short:
      if (o.removed) return "。打印机上的不完整文件已删除";
      return "。打印机上可能留有不完整的文件“" + o.stored_name + "”，请勿用它打印，可在打印机上删除";
    case PrinterCopy::InDoubt:
    case PrinterCopy::Unchecked:
      break;
  }
  return "。打印机上的文件“" + o.stored_name + "”未经核对，请勿用它打印，可在打印机上删除";
}

}  // namespace

Failure name_failure(const UploadOutcome& o, const PrinterAddress& printer) {
  Failure failure = failure_of(o, printer);
  failure.message += note_on_the_copy(o);
  return failure;
}

bool may_have_left_a_file(const UploadOutcome& o) {
  return !o.stored_name.empty() && (!o.stor_reply.came() || o.stor_reply.code < 400);
}

PrinterCopy printer_copy(const UploadOutcome& o) {
  if (!may_have_left_a_file(o)) return PrinterCopy::None;
  switch (o.size) {
    case SizeCheck::Same:
      return PrinterCopy::FullSize;
    case SizeCheck::Differs:
      return PrinterCopy::Short;
    case SizeCheck::Untold:
      return PrinterCopy::Unchecked;
    case SizeCheck::NotAsked:
      break;
  }
  // The printer answered that it has the file, but the transfer's end leaves a doubt: a lenient
  // printer takes a connection cut short for the end of the file.
  if (o.transfer == CURLE_OK) return PrinterCopy::InDoubt;
  if (failed_by_a_reply(o) || !every_byte_sent(o.data_end)) return PrinterCopy::Short;
  // Every byte went, and no reply for the file: the printer may have written it all before its
  // session died or hung.
  return PrinterCopy::InDoubt;
}

}  // namespace bridge
