// Copying a file to a Bambu Lab printer's storage over FTPS with implicit TLS (libcurl).
#pragma once

#include "core/params.hpp"
#include "printer/printer_address.hpp"
#include "printer/tls_pin.hpp"

#include <functional>

namespace bridge {

// Uploads `file` as `remote_name` into the storage's root, logging in as "bblp" with the access
// code; returns once the printer has taken every byte, closed the data connection and confirmed
// the file (where the end of the transfer leaves a doubt, the file's size on the printer must be
// the file's own). `progress` receives the share the printer took, 0 to 1.
//
// Errors: TLS_SETUP_FAILED (a certificate-check setting did not take), PRINTER_CERT_CHANGED
// (nothing sent), PRINTER_AUTH_FAILED, PRINTER_UNREACHABLE (the printer not reached at all),
// UPLOAD_FAILED (anything after: a step past its limit, a refused file, a full store or one the
// printer cannot write, a file cut short or never confirmed, one whose size the printer would not
// tell), PRINTER_CERT_UNCHECKED (the file went, but to a certificate never compared). After a
// failure, nothing more of the file is sent. What the printer holds of it is deleted over a login
// of its own only where it is known short (bytes of it never reached the printer, the printer's
// reply failed it, or its size differs); where every byte went and no reply settled it, that login
// asks its size first, and a copy of the file's own size, or one whose size the printer will not
// tell, is kept. The message says which, naming the file where it stays, and calls it incomplete
// only where it is known short.
//
// Every wait has a limit:
//   reaching the printer            10 s a connection
//   each TLS handshake              20 s (a data connection's from the printer's go-ahead)
//   the login                       20 s
//   every reply                     30 s (the go-ahead for the file, the reply after it)
//   nothing moving with the file    30 s (while curl sends it, and while its end waits in our socket)
//   the printer's close after it    2 s
//   its reason for cutting the file 3 s
//   the clean-up                    30 s in all (its login, the file's size, removing the file)
//   closing each login              3 s (QUIT and the printer's close; none on a printer not answering)
// A printer that freezes for good mid-file is told within 30 + 30 + 30 + 3 + 3 s of its last
// movement; one that freezes right after confirming a whole file, within 2 + 3 s of its reply.
void ftps_upload(const PrinterAddress& printer, PinCheck& pin, const fs::path& file, const std::string& remote_name,
                 const std::function<void(double)>& progress);

}  // namespace bridge
