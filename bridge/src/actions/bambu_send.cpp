// "bambu_send": check a sliced file, copy it to a Bambu Lab printer on the LAN and start the print.
// The access code travels only to the printer, inside TLS, after its certificate matched the pin;
// it never appears in an event, a log line or a message.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "printer/ftps_upload.hpp"
#include "printer/mqtt_request.hpp"
#include "printer/print_file_check.hpp"

#include <chrono>
#include <ctime>

#include <unistd.h>

namespace bridge {
namespace {

// How long mqtt_request waits for the printer's answer to the start command.
constexpr std::chrono::seconds kReportTimeout{30};

json validation_json(const PrintFileCheck& check) {
  return {{"file_size", check.file_size},
          {"has_layer_marker", check.has_layer_marker},
          {"has_extrusion", check.has_extrusion}};
}

struct PrinterRecord {
  PrinterAddress address;
  std::string serial;
  PinCheck ftps_pin, mqtt_pin;
};

// Absent or null takes the fallback; anything else must be an integer from 1 to 65535, or
// INVALID_PARAMS names printer.<key>.
int port_of(const json& printer, const char* key, int fallback) {
  if (!printer.contains(key) || printer[key].is_null()) return fallback;
  // Compared as a number before any conversion: 4294967297 must not wrap round to port 1.
  const json& port = printer[key];
  if (!port.is_number_integer() || !(port.get<double>() >= 1 && port.get<double>() <= 65535))
    invalid_param(std::string("printer.") + key, "1 到 65535 之间的端口号");
  // The range was checked first, so the cast cannot overflow.
  return static_cast<int>(port.get<double>());
}

// Absent or null gives an empty string, which read_printer treats as not filled in; a non-string
// is INVALID_PARAMS.
std::string text_of(const json& printer, const char* key) {
  if (!printer.contains(key) || printer[key].is_null()) return {};
  if (!printer[key].is_string()) invalid_param(std::string("printer.") + key, "文本");
  return printer[key].get<std::string>();
}

// A missing printer object reads as empty and fails the configuration check below, not a parameter
// check. The serial is required only to start a print, not to upload.
PrinterRecord read_printer(const Params& params, bool need_serial) {
  const json* given = params.object("printer");
  const json printer = given ? *given : json::object();
  PrinterRecord record;
  record.address.host = text_of(printer, "ip");
  record.address.access_code = text_of(printer, "accessCode");
  record.serial = text_of(printer, "serial");
  if (record.address.host.empty() || record.address.access_code.empty() || (need_serial && record.serial.empty()))
    throw ActionError("PRINTER_NOT_CONFIGURED", "请先填写打印机的 IP 地址、序列号和访问码（Access Code）");
  // Ports other than the printer's fixed ones exist for test rigs only.
  record.address.ftps_port = port_of(printer, "ftpsPort", 990);
  record.address.mqtt_port = port_of(printer, "mqttPort", 8883);
  // A pin that is there but unreadable must never turn into trust on first use.
  if (printer.contains("tlsPins") && !printer["tlsPins"].is_null()) {
    const json& pins = printer["tlsPins"];
    if (!pins.is_object()) invalid_param("printer.tlsPins", "对象（ftps、mqtt 两个指纹）");
    for (auto [key, pin] : {std::pair{"ftps", &record.ftps_pin}, std::pair{"mqtt", &record.mqtt_pin}}) {
      // A pin left out, null or an empty string stays unset; any other text must normalise to a
      // fingerprint or the action fails.
      if (!pins.contains(key) || pins[key].is_null()) continue;
      const std::string field = std::string("printer.tlsPins.") + key;
      if (!pins[key].is_string()) invalid_param(field, "SHA-256 指纹文本");
      if (pins[key].get<std::string>().empty()) continue;
      pin->expected = normalize_fingerprint(pins[key]);
      if (pin->expected.empty()) invalid_param(field, "SHA-256 指纹（64 位十六进制）");
    }
  }
  return record;
}

std::string sequence_id() {
  // Seconds since the epoch kept to eight digits, times ten, plus the last digit of the process
  // id: 42 seconds past a multiple of 100000000 and pid 1235 give "425".
  return std::to_string(static_cast<long long>(std::time(nullptr)) % 100000000 * 10 + ::getpid() % 10);
}

json start_request(const PrintFileCheck& check, const std::string& remote_name, const std::string& sequence) {
  // Plain G-code is started by its path on the card; a project file names the plate entry found by
  // check_print_file, with fixed print options.
  if (!check.project)
    return {{"print", {{"sequence_id", sequence}, {"command", "gcode_file"}, {"param", "/sdcard/" + remote_name}}}};
  return {{"print",
           {{"sequence_id", sequence},
            {"command", "project_file"},
            {"param", check.plate_entry},
            {"url", "file:///sdcard/" + remote_name},
            {"subtask_name", remote_name},
            {"use_ams", false},
            {"timelapse", false},
            {"bed_leveling", true},
            {"flow_cali", false},
            {"vibration_cali", true},
            {"layer_inspect", false}}}};
}

}  // namespace

json run_bambu_send(const Params& params) {
  const std::string stage = params.string_or("stage", "dry_run");
  if (stage != "dry_run" && stage != "upload" && stage != "start") invalid_param("stage", "dry_run、upload 或 start");
  const fs::path input = params.input_file();
  // The confirmation is checked before the file is read, so a start without it contacts nothing.
  if (stage == "start" && !params.boolean_or("confirm", false))
    throw ActionError("CONFIRM_REQUIRED", "启动打印需要二次确认，未向打印机发送任何内容");

  events::progress(5, "本地校验");
  const PrintFileCheck check = check_print_file(input);
  json result = {{"stage", stage}, {"started", false}, {"validation", validation_json(check)}};
  // A dry run reports the check and returns before the printer settings are read, so it works with
  // no printer configured.
  if (stage == "dry_run") {
    std::string problems;
    if (!check.has_layer_marker) problems += "未发现层标记；";
    if (!check.has_extrusion) problems += "未发现挤出指令；";
    // substr drops the last separator, which is three bytes in UTF-8.
    result["message"] = problems.empty() ? "校验通过：已切片的 " + std::string(check.project ? "3MF" : "G 代码") +
                                               "，含层标记与挤出指令"
                                         : "校验未通过：" + problems.substr(0, problems.size() - 3);
    events::progress(100, "完成");
    return result;
  }
  if (!check.passed())
    throw ActionError("GCODE_CHECK_FAILED", "文件未通过校验（没有挤出指令，可能未切片），未上传到打印机");

  PrinterRecord printer = read_printer(params, /*need_serial=*/stage == "start");
  const std::string remote_name = input.filename().string();
  events::progress(10, "上传到打印机");
  // Upload progress maps the share sent onto 10 to 80: half the file reports 45.
  ftps_upload(printer.address, printer.ftps_pin, input, remote_name,
              [](double share) { events::progress(10 + 70 * share, "上传到打印机"); });
  result["uploaded"] = "/sdcard/" + remote_name;
  // Reports the fingerprint seen on the upload link; the MQTT one is added only once the start
  // succeeds.
  result["tls_pins"] = {{"ftps", printer.ftps_pin.seen}};
  if (stage == "upload") {
    result["message"] = "已上传到打印机：/sdcard/" + remote_name;
    events::progress(100, "完成");
    return result;
  }

  events::progress(85, "发送启动指令");
  const json request = start_request(check, remote_name, sequence_id());
  const PrinterReply reply = mqtt_request(printer.address, printer.mqtt_pin, printer.serial, request, kReportTimeout);
  // An answer that cannot be read is reported apart from a refusal, since it does not tell whether
  // the print started.
  if (!reply.understood)
    throw ActionError("PRINTER_UNEXPECTED_REPLY", "打印机对启动指令的回应无法识别（结果 " + reply.reason +
                                                      "），未能确认打印已启动，请在打印机上查看状态");
  if (!reply.success) throw ActionError("PRINTER_REFUSED", "打印机拒绝启动打印：" + reply.reason);
  result["started"] = true;
  result["tls_pins"]["mqtt"] = printer.mqtt_pin.seen;
  result["message"] = "打印已启动：" + remote_name;
  events::progress(100, "完成");
  return result;
}

}  // namespace bridge
