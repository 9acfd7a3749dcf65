// Copying a file to a Bambu Lab printer's storage over FTPS with implicit TLS (libcurl).
#pragma once

#include "core/params.hpp"
#include "printer/tls_pin.hpp"

#include <functional>

namespace bridge {

struct PrinterAddress {
  std::string host;
  std::string access_code;
  int ftps_port = 990;
  int mqtt_port = 8883;
};

// Uploads `file` as `remote_name` into the storage's root, logging in as "bblp" with the access
// code; returns once the printer has taken every byte and confirmed the file. Errors:
// PRINTER_CERT_CHANGED (nothing sent), PRINTER_AUTH_FAILED, PRINTER_UNREACHABLE (the printer not
// reached at all), UPLOAD_FAILED (anything after: a step past its limit, a full store, a file cut
// short). After a failure that may have left part of the file on the printer, it is deleted there;
// the message says whether it was. `progress` receives the share sent, 0 to 1.
void ftps_upload(const PrinterAddress& printer, PinCheck& pin, const fs::path& file, const std::string& remote_name,
                 const std::function<void(double)>& progress);

}  // namespace bridge
