// Naming a failed upload to the printer: from what the upload found out to the code the pages
// switch on and the message the user reads, which says only what is known. Keeps nothing.
#pragma once

#include "printer/ftp_reply.hpp"
#include "printer/ftps_login.hpp"
#include "printer/printer_address.hpp"

#include <curl/curl.h>

#include <string>

namespace bridge {

// How the data connection that carried the file ended, as far as our side can tell. "Taken" is
// the printer's network stack acknowledging our bytes, not the file on its card.
enum class DataEnd {
  Unused,          // no byte of the file went on it
  Cut,             // it ended with part of the file never sent
  Stalled,         // the printer stopped taking the file: nothing moved for the low-speed limit
  SentThenReset,   // every byte sent, then the printer reset it before acknowledging them all: a
                   // reset may overtake the acknowledgement of what the printer got
  Taken,           // every byte taken; the printer's own close not looked for yet
  TakenThenReset,  // every byte taken, then the printer reset it
  TakenNotClosed,  // every byte taken, but the printer did not close its side
  Closed,          // every byte taken, and the printer closed its side after reading them
};

// The file's size on the printer, asked where the end of the transfer left a doubt.
enum class SizeCheck { NotAsked, Same, Differs, Untold };

// What the bridge knows of the printer's copy of the file once the upload has not been confirmed.
enum class PrinterCopy {
  None,       // the printer never opened the file: it refused STOR, or STOR was never sent
  Short,      // known short: bytes of it never reached the printer, the printer's reply failed the
              // transfer, or its size differs from the file's
  InDoubt,    // the printer may have written it whole and said nothing that settles it: its size will
  FullSize,   // its size on the printer is the file's own, but the printer never confirmed it
  Unchecked,  // the printer would not tell its size
};

// What the upload found out, as far as naming its failure goes.
struct UploadOutcome {
  CURLcode transfer = CURLE_OK;  // curl's result
  Step overdue = Step::None;     // the step given up on its limit
  int connect_error = 0;         // errno of the connection that could not be made
  bool connect_error_on_data = false;
  TlsFault tls_fault = TlsFault::None;
  bool tls_fault_on_data = false;
  std::string stored_name;  // as sent with STOR: the file's name on the printer
  FtpReply stor_reply;      // the first reply to STOR: a go-ahead or a refusal
  FtpReply final_reply;     // the reply after the file
  FtpReply abort_reply;     // read ahead where the printer ended the data connection mid-file
  DataEnd data_end = DataEnd::Unused;
  SizeCheck size = SizeCheck::NotAsked;
  bool removed = false;  // the file was removed from the printer after the failure
};

struct Failure {
  std::string code, message;
};

// The failure the outcome tells of, and what became of the file on the printer. `printer` names
// where the upload went.
Failure name_failure(const UploadOutcome& outcome, const PrinterAddress& printer);

// The printer opened the file when it took STOR, unless it refused it at once.
bool may_have_left_a_file(const UploadOutcome& outcome);

// The printer's copy, as far as the outcome tells. Only a Short copy is removed; one InDoubt has
// its size asked first.
PrinterCopy printer_copy(const UploadOutcome& outcome);

}  // namespace bridge
