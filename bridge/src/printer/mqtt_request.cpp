// libmosquitto with a TLS context of our own: MOSQ_OPT_SSL_CTX without the library's defaults, so
// that the pinned verify callback is the only certificate check.
#include "printer/mqtt_request.hpp"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <memory>

namespace bridge {
namespace {

// Counted from the connect call, not from the request's own timeout: without a CONNACK by then,
// the loop throws PRINTER_UNREACHABLE even when `timeout` is longer.
constexpr std::chrono::seconds kConnackTimeout{10};

// State the three callbacks share with mqtt_request through the user pointer given to
// mosquitto_new; they run inside mosquitto_loop on the caller's thread. connect_rc stays -1 until
// a CONNACK, then holds the broker's code (0 accepted).
struct Session {
  const PinCheck* pin = nullptr;
  std::string report_topic, request_topic, payload, sequence_id;
  bool subscribed = false, published = false, answered = false, refused_login = false;
  int connect_rc = -1;
  PrinterReply reply;
};

// Sequence ids are compared as text, so a request id of 42 matches a report id of "42"; any other
// JSON type gives an empty string.
std::string id_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  return {};
}

void on_connect(mosquitto* mosq, void* user, int rc) {
  auto* s = static_cast<Session*>(user);
  s->connect_rc = rc;
  // Any non-zero CONNACK code is taken as a refused login, which mqtt_request reports as
  // PRINTER_AUTH_FAILED.
  if (rc != 0) {
    s->refused_login = true;
    return;
  }
  // Nothing is sent to a broker whose certificate the pin did not see.
  if (!s->pin->leaf_compared) return;
  // QoS 0 subscription; publishing waits for its acknowledgement in on_subscribe.
  mosquitto_subscribe(mosq, nullptr, s->report_topic.c_str(), 0);
}

void on_subscribe(mosquitto* mosq, void* user, int, int, const int*) {
  auto* s = static_cast<Session*>(user);
  s->subscribed = true;
  // Subscribed first, so that a quick answer cannot be missed.
  if (mosquitto_publish(mosq, nullptr, s->request_topic.c_str(), static_cast<int>(s->payload.size()), s->payload.data(),
                        1, false) == MOSQ_ERR_SUCCESS)
    s->published = true;
}

void on_message(mosquitto*, void* user, const mosquitto_message* message) {
  auto* s = static_cast<Session*>(user);
  // Parsed without exceptions: a malformed payload yields a discarded value, which is not an
  // object and is dropped below.
  json report = json::parse(static_cast<const char*>(message->payload),
                            static_cast<const char*>(message->payload) + message->payloadlen, nullptr, false);
  if (!report.is_object() || !report.contains("print") || !report["print"].is_object()) return;
  const json& print = report["print"];
  if (!print.contains("sequence_id") || id_text(print["sequence_id"]) != s->sequence_id) return;
  // A report of our sequence id without a result is a status update, not yet the answer.
  if (!print.contains("result") || print["result"].is_null()) return;
  s->answered = true;
  const json& result = print["result"];
  // A result that is not a string still ends the wait, with the reply marked not understood and
  // the raw JSON as its reason.
  if (!result.is_string()) {
    s->reply.understood = false;
    s->reply.reason = result.dump();
    return;
  }
  const std::string text = result.get<std::string>();
  // Only these two spellings succeed; "Success", say, fails, and with no reason field the reason
  // becomes "Success" itself.
  s->reply.success = text == "success" || text == "SUCCESS";
  if (!s->reply.success) {
    if (print.contains("reason"))
      s->reply.reason = print["reason"].is_string() ? print["reason"].get<std::string>() : print["reason"].dump();
    if (s->reply.reason.empty()) s->reply.reason = text.empty() ? "未说明原因" : text;
  }
}

[[noreturn]] void cert_changed() {
  throw ActionError(
      "PRINTER_CERT_CHANGED",
      "打印机的 TLS "
      "证书与上次记录的不一致，已中止（未发送访问码和指令）。若打印机确实更换或重置过，请清除已记录的证书后重试");
}

}  // namespace

PrinterReply mqtt_request(const PrinterAddress& printer, PinCheck& pin, const std::string& serial, const json& request,
                          std::chrono::seconds timeout) {
  // A function-local static, so libmosquitto is initialised once per process, on the first
  // request.
  static const int init = mosquitto_lib_init();
  (void)init;
  Session session;
  session.report_topic = "device/" + serial + "/report";
  session.request_topic = "device/" + serial + "/request";
  session.payload = request.dump();
  session.sequence_id = id_text(request["print"]["sequence_id"]);

  // One client id per process; the `true` passed to mosquitto_new asks for a clean session.
  const std::string client_id = "corvela-" + std::to_string(::getpid());
  std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> mosq(mosquitto_new(client_id.c_str(), true, &session),
                                                                mosquitto_destroy);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!mosq || !ctx) throw ActionError("INTERNAL_ERROR", "无法创建 MQTT 客户端");
  session.pin = &pin;
  // Without our context libmosquitto would connect in clear: every TLS setting must take.
  if (!apply_pin(ctx.get(), &pin) ||
      mosquitto_int_option(mosq.get(), MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) != MOSQ_ERR_SUCCESS ||
      mosquitto_void_option(mosq.get(), MOSQ_OPT_SSL_CTX, ctx.get()) != MOSQ_ERR_SUCCESS)
    tls_setup_failed("MQTT");
  if (mosquitto_int_option(mosq.get(), MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311) != MOSQ_ERR_SUCCESS ||
      mosquitto_username_pw_set(mosq.get(), "bblp", printer.access_code.c_str()) != MOSQ_ERR_SUCCESS)
    throw ActionError("INTERNAL_ERROR", "无法设置 MQTT 客户端");
  mosquitto_connect_callback_set(mosq.get(), on_connect);
  mosquitto_subscribe_callback_set(mosq.get(), on_subscribe);
  mosquitto_message_callback_set(mosq.get(), on_message);

  int rc = mosquitto_connect(mosq.get(), printer.host.c_str(), printer.mqtt_port, 30);
  // Checked before rc: a pin mismatch fails the handshake, and the user must hear of a changed
  // certificate, not an unreachable printer.
  if (pin.mismatch) cert_changed();
  if (rc != MOSQ_ERR_SUCCESS)
    throw ActionError("PRINTER_UNREACHABLE", "无法连接打印机 " + printer.host + "（MQTT 端口 " +
                                                 std::to_string(printer.mqtt_port) + "）：" + mosquitto_strerror(rc));
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + timeout;
  // Ends on an answer, a refused login, the deadline, or a lost connection (the break below).
  while (!session.answered && !session.refused_login && std::chrono::steady_clock::now() < deadline) {
    // Waits at most 100 ms per pass, so the pin and CONNACK checks run about ten times a second.
    rc = mosquitto_loop(mosq.get(), 100, 1);
    if (pin.mismatch) cert_changed();
    // Before the broker's CONNACK, any failure or a long silence means the same to the user.
    if (session.connect_rc < 0 &&
        (rc != MOSQ_ERR_SUCCESS || std::chrono::steady_clock::now() - start > kConnackTimeout))
      throw ActionError("PRINTER_UNREACHABLE", "打印机没有回应 MQTT 连接，请检查 IP 地址与局域网模式");
    // A broker that accepted the login while the pin never saw its certificate got no subscription
    // from on_connect; this pass aborts before anything is published.
    if (session.connect_rc == 0 && !pin.leaf_compared)
      throw ActionError("PRINTER_CERT_UNCHECKED", "未能核对打印机的 TLS 证书，已中止，未发送启动指令");
    if (rc != MOSQ_ERR_SUCCESS && session.connect_rc > 0 && !session.refused_login)
      throw ActionError("PRINTER_UNREACHABLE", "与打印机的 MQTT 连接失败：" + std::string(mosquitto_strerror(rc)));
    // A dropped connection leaves the loop; the checks after it then tell a request never
    // published from one left unanswered.
    if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN) break;
  }
  // The request may have gone even when unanswered, so the message points the user at the printer
  // rather than asking for a retry.
  mosquitto_disconnect(mosq.get());
  if (session.refused_login)
    throw ActionError("PRINTER_AUTH_FAILED", "打印机拒绝 MQTT 登录：访问码（Access Code）不正确");
  if (!session.answered) {
    if (!session.published) throw ActionError("PRINTER_UNREACHABLE", "与打印机的 MQTT 连接中断，启动指令未能发出");
    throw ActionError("PRINTER_NO_RESPONSE", "打印机在 " + std::to_string(timeout.count()) +
                                                 " 秒内没有回应启动指令（文件已上传，请在打印机上确认状态）");
  }
  return session.reply;
}

}  // namespace bridge
