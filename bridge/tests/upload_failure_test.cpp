// Naming a failed upload: what the user reads says what the upload knows, and no more.
#include "printer/upload_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace bridge {
namespace {

// Parses one complete reply line with a fresh reader and dereferences the result, so each line
// given here must be one the reader turns into a reply.
FtpReply reply(const std::string& line) { return *FtpReplyReader().feed(line); }

// Builds an outcome in which STOR for "cube.gcode" was sent and answered with the 150 go-ahead, so
// a case only has to vary curl's transfer code and how the data connection ended.
UploadOutcome after_stor(CURLcode transfer, DataEnd end) {
  UploadOutcome o;
  o.transfer = transfer;
  o.stored_name = "cube.gcode";
  o.stor_reply = reply("150 Ok to send data.");
  o.data_end = end;
  return o;
}

// Each case pairs an outcome with the failure code it must get, a substring its message must
// contain, and claims its message must not contain, so a wording change that overstates what is
// known fails here.
TEST(UploadFailure, EachOutcomeIsNamedByWhatIsKnown) {
  struct Case {
    std::string name;
    UploadOutcome outcome;
    std::string code;
    std::string says;                   // part of the message
    std::vector<std::string> says_not;  // claims it must not make
  };
  // The 550 reply to STOR must decide the message even though curl's code points elsewhere; the
  // case also forbids an error-code mention and any talk of an incomplete file.
  UploadOutcome refused;
  refused.transfer = CURLE_FTP_WEIRD_PASV_REPLY;  // curl read the refusal as the answer to a PASV
  refused.stored_name = "cube.gcode";
  refused.stor_reply = reply("550 cube.gcode: Permission denied");
  // The same refusal, now reported by curl as an upload failure and with a 550 that does not name
  // the file.
  UploadOutcome refused_at_once = refused;
  refused_at_once.transfer = CURLE_UPLOAD_FAILED;
  refused_at_once.stor_reply = reply("550 Permission denied.");
  // No stored name, so STOR was never reached; a changed certificate on the control connection
  // must yield PRINTER_CERT_CHANGED.
  UploadOutcome cert_on_control;
  cert_on_control.transfer = CURLE_PEER_FAILED_VERIFICATION;
  cert_on_control.tls_fault = TlsFault::CertChanged;
  // The same fault after the 150 go-ahead; tls_fault_on_data moves it to UPLOAD_FAILED and the
  // message must not claim the access code was unsent.
  UploadOutcome cert_on_data = after_stor(CURLE_PEER_FAILED_VERIFICATION, DataEnd::Unused);
  cert_on_data.tls_fault = TlsFault::CertChanged;
  cert_on_data.tls_fault_on_data = true;
  // A TLS setup fault keeps the code TLS_SETUP_FAILED on either connection; only the message
  // differs, naming the data connection here.
  UploadOutcome setup_on_data = after_stor(CURLE_SSL_CERTPROBLEM, DataEnd::Unused);
  setup_on_data.tls_fault = TlsFault::SetupFailed;
  setup_on_data.tls_fault_on_data = true;
  // Before login, the message must say neither the access code nor commands were sent.
  UploadOutcome setup_on_control;
  setup_on_control.transfer = CURLE_SSL_CERTPROBLEM;
  setup_on_control.tls_fault = TlsFault::SetupFailed;
  // The data was cut mid-file and the 452 arrived as the abort reply; the message must name the
  // full storage rather than a generic cut.
  UploadOutcome full = after_stor(CURLE_SEND_ERROR, DataEnd::Cut);
  full.abort_reply = reply("452 Insufficient storage space.");
  // All data was taken, then a 451 final reply; the message must name the printer's write failure.
  UploadOutcome unwritten = after_stor(CURLE_PARTIAL_FILE, DataEnd::Taken);
  unwritten.final_reply = reply("451 Failure writing to local file.");
  // curl reports success, but the printer gave no size, so the message must call the copy
  // unverified and not incomplete.
  UploadOutcome untold = after_stor(CURLE_OK, DataEnd::Stalled);
  untold.size = SizeCheck::Untold;
  // curl reports success, yet the copy's size differs, so it is named like a transfer stopped
  // mid-file.
  UploadOutcome differs = after_stor(CURLE_OK, DataEnd::Cut);
  differs.size = SizeCheck::Differs;
  // The overdue step picks the message; the expected text cites a 20-second handshake limit on the
  // file's connection.
  UploadOutcome data_handshake = after_stor(CURLE_OPERATION_TIMEDOUT, DataEnd::Unused);
  data_handshake.overdue = Step::DataHandshake;
  UploadOutcome refused_connection;
  refused_connection.transfer = CURLE_COULDNT_CONNECT;
  refused_connection.connect_error = ECONNREFUSED;
  UploadOutcome data_connection;
  data_connection.transfer = CURLE_COULDNT_CONNECT;
  data_connection.connect_error = ECONNREFUSED;
  data_connection.connect_error_on_data = true;
  // STOR was sent but no reply came before the timeout; the message must cite a 30-second limit
  // and must not say the printer stopped mid-way.
  UploadOutcome no_go_ahead;
  no_go_ahead.transfer = CURLE_OPERATION_TIMEDOUT;
  no_go_ahead.stored_name = "cube.gcode";
  no_go_ahead.removed = true;
  // Every byte taken, no reply for the file, and then its size on the printer.
  const auto unconfirmed = [](CURLcode transfer, DataEnd end, SizeCheck size, bool removed = false) {
    // Starts from the 150 go-ahead and adds the size check's result and whether the copy was
    // removed.
    UploadOutcome o = after_stor(transfer, end);
    o.size = size;
    o.removed = removed;
    return o;
  };
  UploadOutcome cut_removed = after_stor(CURLE_SEND_ERROR, DataEnd::Cut);
  cut_removed.removed = true;
  UploadOutcome reset_then_426 = after_stor(CURLE_PARTIAL_FILE, DataEnd::SentThenReset);
  reset_then_426.final_reply = reply("426 Transfer aborted: the data connection ended without a TLS close.");
  reset_then_426.removed = true;

  // Shared fragments used as forbidden claims: that all data was received, that something was not
  // sent, and that the file is incomplete.
  const std::string not_all_data = "已收到文件的全部数据", nothing_sent = "未发送", incomplete = "不完整";
  // Expected whenever every byte was taken and the copy's size matched: the file was sent whole
  // and kept, but the printer never confirmed, so the user may print it or resend.
  const std::string whole_kept =
      "上传到打印机失败：文件已全部发出，打印机上的文件“cube.gcode”大小与原文件一致，但打印机没有确认接收完成。"
      "可在打印机上直接打印该文件，或重新发送";
  const Case cases[] = {
      {"a STOR refused, curl failing on something after it",
       refused,
       "UPLOAD_FAILED",
       "打印机拒绝写入文件（打印机回复：550 cube.gcode: Permission denied），请检查存储卡是否已插入且未写保护",
       {"错误码", incomplete}},
      {"a STOR refused at once", refused_at_once, "UPLOAD_FAILED", "打印机回复：550 Permission denied.", {"错误码"}},
      {"every byte taken, no reply within the limit, the copy's size the file's",
       unconfirmed(CURLE_OPERATION_TIMEDOUT, DataEnd::Taken, SizeCheck::Same),
       "UPLOAD_FAILED",
       whole_kept,
       {not_all_data, incomplete, "请勿用它打印", "已删除"}},
      {"every byte taken and the printer closed, its session reset, the copy's size the file's",
       unconfirmed(CURLE_RECV_ERROR, DataEnd::Closed, SizeCheck::Same),
       "UPLOAD_FAILED",
       whole_kept,
       {incomplete, "连接中断", "请勿用它打印"}},
      {"every byte taken, no reply, no size told",
       unconfirmed(CURLE_OPERATION_TIMEDOUT, DataEnd::TakenNotClosed, SizeCheck::Untold),
       "UPLOAD_FAILED",
       "文件已全部发出，但打印机没有确认接收完成，请重试。打印机上的文件“cube.gcode”未经核对，请勿用它打印",
       {not_all_data, incomplete, "已删除"}},
      {"every byte taken, then reset, no reply, the copy short and removed",
       unconfirmed(CURLE_RECV_ERROR, DataEnd::TakenThenReset, SizeCheck::Differs, true),
       "UPLOAD_FAILED",
       "传输中连接中断，请重试。打印机上的不完整文件已删除",
       {"大小与原文件一致"}},
      {"every byte taken and closed, no reply, the copy short and left",
       unconfirmed(CURLE_OPERATION_TIMEDOUT, DataEnd::Closed, SizeCheck::Differs),
       "UPLOAD_FAILED",
       "打印机没有确认接收完成，请重试。打印机上可能留有不完整的文件“cube.gcode”",
       {not_all_data}},
      {"the printer stopped taking the file",
       after_stor(CURLE_OPERATION_TIMEDOUT, DataEnd::Stalled),
       "UPLOAD_FAILED",
       "打印机中途停止接收文件",
       {not_all_data}},
      {"every byte sent, then reset and a 426",
       reset_then_426,
       "UPLOAD_FAILED",
       "打印机中途停止接收文件，文件没有完整送达，请重试。打印机上的不完整文件已删除",
       {}},
      {"every byte sent, then reset, no reply, the copy's size the file's",
       unconfirmed(CURLE_RECV_ERROR, DataEnd::SentThenReset, SizeCheck::Same),
       "UPLOAD_FAILED",
       whole_kept,
       {incomplete, "中途停止"}},
      {"cut mid-file, the rest removed",
       cut_removed,
       "UPLOAD_FAILED",
       "打印机中途停止接收文件，文件没有完整送达，请重试。打印机上的不完整文件已删除",
       {}},
      {"no go-ahead for the file within the limit",
       no_go_ahead,
       "UPLOAD_FAILED",
       "打印机未在 30 秒内回应",
       {"中途停止"}},
      {"the certificate changed before the login",
       cert_on_control,
       "PRINTER_CERT_CHANGED",
       "未发送访问码和文件",
       {"打印机上"}},
      {"a data connection with another certificate",
       cert_on_data,
       "UPLOAD_FAILED",
       "传输文件的连接出示的 TLS 证书与打印机的不一致",
       {nothing_sent + "访问码"}},
      {"the certificate check not set up for a data connection",
       setup_on_data,
       "TLS_SETUP_FAILED",
       "传输文件的连接",
       {nothing_sent + "访问码"}},
      {"the certificate check not set up before the login",
       setup_on_control,
       "TLS_SETUP_FAILED",
       "未发送访问码和指令",
       {}},
      {"a full store, read ahead after the cut", full, "UPLOAD_FAILED", "打印机的存储空间已满", {}},
      {"a write failure after the file", unwritten, "UPLOAD_FAILED", "打印机无法写入文件", {}},
      {"a 226 but no size",
       untold,
       "UPLOAD_FAILED",
       "打印机报告已收到文件，但无法确认文件完整送达（打印机未告知文件大小），请重试。打印机上的文件“cube.gcode”"
       "未经核对，请勿用它打印，可在打印机上删除",
       {incomplete}},
      {"a 226 for a file of another size", differs, "UPLOAD_FAILED", "打印机中途停止接收文件", {}},
      {"the data handshake past its limit",
       data_handshake,
       "UPLOAD_FAILED",
       "传输文件的连接未在 20 秒内完成加密握手",
       {}},
      {"the printer refusing connections", refused_connection, "PRINTER_UNREACHABLE", "连接被拒绝", {}},
      {"the data connection refused", data_connection, "UPLOAD_FAILED", "传输文件的连接无法建立", {}},
  };
  const PrinterAddress printer{"127.0.0.1", "", 990, 8883};
  for (const Case& c : cases) {
    // Labels any failed expectation below with the case's name.
    SCOPED_TRACE(c.name);
    const Failure failure = name_failure(c.outcome, printer);
    EXPECT_EQ(failure.code, c.code);
    // On a miss the whole message is printed, so the wording can be compared with the expected
    // fragment.
    EXPECT_NE(failure.message.find(c.says), std::string::npos) << failure.message;
    // Each forbidden claim is checked on its own and printed when found.
    for (const std::string& claim : c.says_not) EXPECT_EQ(failure.message.find(claim), std::string::npos) << claim;
  }
}

// Per the table, a file may be left only when STOR was sent and either no reply or a go-ahead
// followed; an immediate 550 or 452 leaves nothing, and so does never reaching STOR.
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
    // An empty string leaves stor_reply unset, standing for no reply at all rather than an empty
    // one.
    if (!c.stor_reply.empty()) o.stor_reply = reply(c.stor_reply);
    EXPECT_EQ(may_have_left_a_file(o), c.left);
  }
}

// A copy is removed at once only where it is known short; where every byte was taken and nothing
// the printer said settled it, its size is asked, and decides.
TEST(UploadFailure, OnlyACopyKnownShortIsRemoved) {
  struct Case {
    std::string name;
    CURLcode transfer;
    DataEnd end;
    std::string final_reply;  // empty: none came
    SizeCheck size;
    PrinterCopy copy;
  };
  // Every byte sent: the printer may have them all.
  const DataEnd kSentEnds[] = {DataEnd::SentThenReset, DataEnd::Taken, DataEnd::TakenThenReset, DataEnd::TakenNotClosed,
                               DataEnd::Closed};
  // Cases where the data end or a reply settles the copy without a size check: nothing sent, cut
  // or stalled means Short; a 426, 451 or 500 after every byte means Short; a 226 after a reset or
  // a cut is only InDoubt unless the size is known to differ.
  std::vector<Case> cases = {
      {"nothing of the file sent, no reply", CURLE_OPERATION_TIMEDOUT, DataEnd::Unused, "", SizeCheck::NotAsked,
       PrinterCopy::Short},
      {"cut mid-file", CURLE_SEND_ERROR, DataEnd::Cut, "", SizeCheck::NotAsked, PrinterCopy::Short},
      {"stalled mid-file", CURLE_OPERATION_TIMEDOUT, DataEnd::Stalled, "", SizeCheck::NotAsked, PrinterCopy::Short},
      {"every byte taken, then a 426", CURLE_PARTIAL_FILE, DataEnd::Closed, "426 Transfer aborted.",
       SizeCheck::NotAsked, PrinterCopy::Short},
      {"every byte sent, a reset, then a 426", CURLE_PARTIAL_FILE, DataEnd::SentThenReset, "426 Transfer aborted.",
       SizeCheck::NotAsked, PrinterCopy::Short},
      {"every byte taken, then a 451", CURLE_PARTIAL_FILE, DataEnd::Taken, "451 Failure writing to local file.",
       SizeCheck::NotAsked, PrinterCopy::Short},
      {"every byte taken, then a dying session's 500", CURLE_RECV_ERROR, DataEnd::TakenThenReset,
       "500 OOPS: vsf_sysutil_recv_peek: no data", SizeCheck::NotAsked, PrinterCopy::Short},
      {"a 226 after a reset", CURLE_OK, DataEnd::TakenThenReset, "226 Transfer complete.", SizeCheck::NotAsked,
       PrinterCopy::InDoubt},
      {"a 226 after a cut", CURLE_OK, DataEnd::Cut, "226 Transfer complete.", SizeCheck::NotAsked,
       PrinterCopy::InDoubt},
      {"a 226 after a cut, the copy short", CURLE_OK, DataEnd::Cut, "226 Transfer complete.", SizeCheck::Differs,
       PrinterCopy::Short},
      {"a 226, no size told", CURLE_OK, DataEnd::TakenNotClosed, "226 Transfer complete.", SizeCheck::Untold,
       PrinterCopy::Unchecked},
  };
  // Crosses each data end where every byte was sent with five no-reply cases, showing that the
  // size check alone decides: no size asked gives InDoubt, Same gives FullSize, Differs gives
  // Short, and Untold gives Unchecked.
  for (const DataEnd end : kSentEnds) {
    // Appends the enum's integer value so the five generated names stay distinct per data end in
    // the trace.
    const std::string of = " (data end " + std::to_string(static_cast<int>(end)) + ")";
    cases.push_back({"every byte taken, no reply in time" + of, CURLE_OPERATION_TIMEDOUT, end, "", SizeCheck::NotAsked,
                     PrinterCopy::InDoubt});
    cases.push_back({"every byte taken, the session reset before its reply" + of, CURLE_RECV_ERROR, end, "",
                     SizeCheck::NotAsked, PrinterCopy::InDoubt});
    cases.push_back({"every byte taken, no reply, the copy's size the file's" + of, CURLE_OPERATION_TIMEDOUT, end, "",
                     SizeCheck::Same, PrinterCopy::FullSize});
    // A different curl code here shows that a known size difference gives Short whatever curl
    // reported.
    cases.push_back({"every byte taken, no reply, the copy short" + of, CURLE_GOT_NOTHING, end, "", SizeCheck::Differs,
                     PrinterCopy::Short});
    cases.push_back({"every byte taken, no reply, no size told" + of, CURLE_OPERATION_TIMEDOUT, end, "",
                     SizeCheck::Untold, PrinterCopy::Unchecked});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the go-ahead outcome so that only the fields under test differ between cases.
    UploadOutcome o = after_stor(c.transfer, c.end);
    if (!c.final_reply.empty()) o.final_reply = reply(c.final_reply);
    o.size = c.size;
    EXPECT_EQ(printer_copy(o), c.copy);
  }
  // Although after_stor supplies a go-ahead, the 550 that replaces it must make the copy None.
  UploadOutcome refused = after_stor(CURLE_UPLOAD_FAILED, DataEnd::Unused);
  refused.stor_reply = reply("550 Permission denied.");
  EXPECT_EQ(printer_copy(refused), PrinterCopy::None) << "a refused STOR opens nothing";
  // A default outcome has no stored name, so no STOR was sent and there is no copy.
  EXPECT_EQ(printer_copy(UploadOutcome{}), PrinterCopy::None) << "no STOR, no file";
}

}  // namespace
}  // namespace bridge
