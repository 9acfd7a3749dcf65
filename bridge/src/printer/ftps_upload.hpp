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
// code; returns once the printer has acknowledged every byte and confirmed the file (where the end
// of the transfer leaves a doubt, the file's size on the printer must be the file's own). Errors:
// TLS_SETUP_FAILED (a certificate-check setting did not take; nothing sent), PRINTER_CERT_CHANGED
// (nothing sent), PRINTER_AUTH_FAILED, PRINTER_UNREACHABLE (the printer not reached at all),
// UPLOAD_FAILED (anything after: a step past its limit, a full store or one the printer cannot
// write, a file cut short, one it could not be asked about), PRINTER_CERT_UNCHECKED (the file went,
// but to a certificate never compared). After a failure that may have left part of the file on the
// printer, it is deleted there over a login of its own; the message says whether it was, or names
// the file where the printer could not tell its size. `progress` receives the share the printer
// acknowledged, 0 to 1.
void ftps_upload(const PrinterAddress& printer, PinCheck& pin, const fs::path& file, const std::string& remote_name,
                 const std::function<void(double)>& progress);

}  // namespace bridge
