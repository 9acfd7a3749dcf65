// Naming a failed upload: what the user reads says what the upload knows, and no more.
#include "printer/upload_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace bridge {
namespace {

FtpReply reply(const std::string& line) { return *FtpReplyReader().feed(line); }

UploadOutcome after_stor(CURLcode transfer, DataEnd end) {
  UploadOutcome o;
  o.transfer = transfer;
  o.stored_name = "cube.gcode";
  o.stor_reply = reply("150 Ok to send data.");
  o.data_end = end;
  return o;
}

TEST(UploadFailure, EachOutcomeIsNamedByWhatIsKnown) {
  struct Case {
    std::string name;
    UploadOutcome outcome;
    std::string code;
    std::string says;      // part of the message
    std::string says_not;  // a claim it must not make
  };
  UploadOutcome refused;
  refused.transfer = CURLE_FTP_WEIRD_PASV_REPLY;  // curl read the refusal as the answer to a PASV
  refused.stored_name = "cube.gcode";
  refused.stor_reply = reply("550 cube.gcode: Permission denied");
  UploadOutcome refused_at_once = refused;
  refused_at_once.transfer = CURLE_UPLOAD_FAILED;
  refused_at_once.stor_reply = reply("550 Permission denied.");
  UploadOutcome cert_on_control;
  cert_on_control.transfer = CURLE_PEER_FAILED_VERIFICATION;
  cert_on_control.tls_fault = TlsFault::CertChanged;
  UploadOutcome cert_on_data = after_stor(CURLE_PEER_FAILED_VERIFICATION, DataEnd::Unused);
  cert_on_data.tls_fault = TlsFault::CertChanged;
  cert_on_data.tls_fault_on_data = true;
  UploadOutcome setup_on_data = after_stor(CURLE_SSL_CERTPROBLEM, DataEnd::Unused);
  setup_on_data.tls_fault = TlsFault::SetupFailed;
  setup_on_data.tls_fault_on_data = true;
  UploadOutcome setup_on_control;
  setup_on_control.transfer = CURLE_SSL_CERTPROBLEM;
  setup_on_control.tls_fault = TlsFault::SetupFailed;
  UploadOutcome full = after_stor(CURLE_SEND_ERROR, DataEnd::Cut);
  full.abort_reply = reply("452 Insufficient storage space.");
  UploadOutcome unwritten = after_stor(CURLE_PARTIAL_FILE, DataEnd::Taken);
  unwritten.final_reply = reply("451 Failure writing to local file.");
  UploadOutcome untold = after_stor(CURLE_OK, DataEnd::Stalled);
  untold.size = SizeCheck::Untold;
  UploadOutcome differs = after_stor(CURLE_OK, DataEnd::Cut);
  differs.size = SizeCheck::Differs;
  UploadOutcome data_handshake = after_stor(CURLE_OPERATION_TIMEDOUT, DataEnd::Unused);
  data_handshake.overdue = Step::DataHandshake;
  UploadOutcome refused_connection;
  refused_connection.transfer = CURLE_COULDNT_CONNECT;
  refused_connection.connect_error = ECONNREFUSED;
  UploadOutcome data_connection;
  data_connection.transfer = CURLE_COULDNT_CONNECT;
  data_connection.connect_error = ECONNREFUSED;
  data_connection.connect_error_on_data = true;
  UploadOutcome no_go_ahead;
  no_go_ahead.transfer = CURLE_OPERATION_TIMEDOUT;
  no_go_ahead.stored_name = "cube.gcode";

  const std::string not_all_data = "已收到文件的全部数据", nothing_sent = "未发送";
  const Case cases[] = {
      {"a STOR refused, curl failing on something after it", refused, "UPLOAD_FAILED",
       "打印机拒绝写入文件（打印机回复：550 cube.gcode: Permission denied），请检查存储卡是否已插入且未写保护",
       "错误码"},
      {"a STOR refused at once", refused_at_once, "UPLOAD_FAILED", "打印机回复：550 Permission denied.", "错误码"},
      {"every byte taken, no reply within the limit", after_stor(CURLE_OPERATION_TIMEDOUT, DataEnd::Taken),
       "UPLOAD_FAILED", "文件已全部发出，但打印机没有确认接收完成", not_all_data},
      {"every byte taken and the printer closed, no reply", after_stor(CURLE_OPERATION_TIMEDOUT, DataEnd::Closed),
       "UPLOAD_FAILED", "打印机没有确认接收完成", not_all_data},
      {"the printer stopped taking the file", after_stor(CURLE_OPERATION_TIMEDOUT, DataEnd::Stalled), "UPLOAD_FAILED",
       "打印机中途停止接收文件", not_all_data},
      {"cut mid-file", after_stor(CURLE_SEND_ERROR, DataEnd::Cut), "UPLOAD_FAILED", "打印机中途停止接收文件", ""},
      {"no go-ahead for the file within the limit", no_go_ahead, "UPLOAD_FAILED", "打印机未在 30 秒内回应", "中途停止"},
      {"the certificate changed before the login", cert_on_control, "PRINTER_CERT_CHANGED", "未发送访问码和文件", ""},
      {"a data connection with another certificate", cert_on_data, "UPLOAD_FAILED",
       "传输文件的连接出示的 TLS 证书与打印机的不一致", nothing_sent + "访问码"},
      {"the certificate check not set up for a data connection", setup_on_data, "TLS_SETUP_FAILED", "传输文件的连接",
       nothing_sent + "访问码"},
      {"the certificate check not set up before the login", setup_on_control, "TLS_SETUP_FAILED", "未发送访问码和指令",
       ""},
      {"a full store, read ahead after the cut", full, "UPLOAD_FAILED", "打印机的存储空间已满", ""},
      {"a write failure after the file", unwritten, "UPLOAD_FAILED", "打印机无法写入文件", ""},
      {"a 226 but no size", untold, "UPLOAD_FAILED", "打印机上的文件“cube.gcode”未经核对，请勿用它打印", ""},
      {"a 226 for a file of another size", differs, "UPLOAD_FAILED", "打印机中途停止接收文件", ""},
      {"the data handshake past its limit", data_handshake, "UPLOAD_FAILED", "传输文件的连接未在 20 秒内完成加密握手",
       ""},
      {"the printer refusing connections", refused_connection, "PRINTER_UNREACHABLE", "连接被拒绝", ""},
      {"the data connection refused", data_connection, "UPLOAD_FAILED", "传输文件的连接无法建立", ""},
  };
  const PrinterAddress printer{"127.0.0.1", "", 990, 8883};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Failure failure = name_failure(c.outcome, printer);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_NE(failure.message.find(c.says), std::string::npos) << failure.message;
    if (!c.says_not.empty()) {
      EXPECT_EQ(failure.message.find(c.says_not), std::string::npos) << failure.message;
    }
  }
}

TEST(UploadFailure, AFileIsLeftOnceThePrinterTookStor) {
  struct Case {
    std::string name;
    std::string stored_name;
    std::string stor_reply;  // empty: none came
    bool left;
  };
  const Case cases[] = {
      {"never got as far as STOR", "", "", false},
      {"STOR sent, no reply", "cube.gcode", "", true},
      {"a go-ahead", "cube.gcode", "150 Ok to send data.", true},
      {"refused at once", "cube.gcode", "550 Permission denied.", false},
      {"a full store at once", "cube.gcode", "452 Insufficient storage space.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadOutcome o;
    o.stored_name = c.stored_name;
    if (!c.stor_reply.empty()) o.stor_reply = reply(c.stor_reply);
    EXPECT_EQ(may_have_left_a_file(o), c.left);
  }
}

}  // namespace
}  // namespace bridge
