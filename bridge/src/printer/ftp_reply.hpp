// The printer's FTP replies and what they say about a file sent to it. Nothing here touches a
// connection: the lines come from whoever reads them. Keeps only the reply being read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

struct FtpReply {
  int code = 0;      // 0: none came
  std::string text;  // every line of it, codes included
  bool came() const { return code != 0; }
  // 1xx: more is to come for the same command.
  bool preliminary() const { return code >= 100 && code < 200; }
};

// Joins the lines of replies as they come: "NNN text" ends a reply, "NNN-text" and the lines after
// it go on. Keeps the reply being read.
class FtpReplyReader {
 public:
  // A line with or without its line end; the reply, once this line ends it.
  std::optional<FtpReply> feed(std::string_view line);

 private:
  FtpReply partial_;  // its code once a first line "NNN-" opened it
};

// What a reply to STOR, or the reply after the file, says of the file.
enum class FileAnswer {
  None,         // no reply
  Going,        // a go-ahead (1xx), or another positive reply
  Stored,       // 226 or 250: the printer says it has the file
  StoreFull,    // 452, 552, or a 451 whose words say the store is full
  WriteFailed,  // any other 451: the printer could not write what it got
  Refused,      // any other 5xx: the printer will not write the file
  Failed,       // any other 4xx: the transfer failed on its side (425, 426, ...)
};
FileAnswer what_it_says(const FtpReply& reply);

// The printer's words, without the codes, on one line.
std::string words_of(const FtpReply& reply);

// The size a reply to SIZE gives ("213 171363"), if that is what it is.
std::optional<std::int64_t> size_in(const FtpReply& reply);

}  // namespace bridge
