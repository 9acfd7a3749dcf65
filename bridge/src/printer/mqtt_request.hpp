// One request to a Bambu Lab printer over its MQTT service (TLS, user "bblp", the access code as
// password), answered on the printer's report topic.
#pragma once

#include "core/params.hpp"
#include "printer/printer_address.hpp"
#include "printer/tls_pin.hpp"

#include <chrono>

namespace bridge {

struct PrinterReply {
  bool success = false;
  bool understood = true;  // false: the result was not a text; `reason` holds it as JSON
  std::string reason;      // the printer's words for a refusal
};

// Publishes `request` (whose "print"."sequence_id" identifies it) to device/{serial}/request and
// waits for the report that answers that sequence id with a result. Errors: TLS_SETUP_FAILED and
// PRINTER_CERT_CHANGED (nothing sent), PRINTER_CERT_UNCHECKED, PRINTER_AUTH_FAILED,
// PRINTER_UNREACHABLE (also a broker without CONNACK), PRINTER_NO_RESPONSE after `timeout`.
PrinterReply mqtt_request(const PrinterAddress& printer, PinCheck& pin, const std::string& serial, const json& request,
                          std::chrono::seconds timeout);

}  // namespace bridge
