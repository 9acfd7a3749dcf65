// The printer's FTP replies, read line by line, and what they say of the file.
#include "printer/ftp_reply.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace bridge {
namespace {

// Each case feeds its lines one by one to a fresh reader, which returns a reply only once one is
// complete. Carriage returns are dropped, and the lines of a multi-line reply are joined with
// "\n". Inside a multi-line reply, only the opening code followed by a space ends it: "213 is not
// the end" does not end a reply that began with 211.
TEST(FtpReply, LinesJoinIntoReplies) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<int> codes;  // of the replies completed, in order
    std::string last_text;
  };
  const Case cases[] = {
      {"one line", {"226 Transfer complete.\r\n"}, {226}, "226 Transfer complete."},
      {"a code alone", {"200\r\n"}, {200}, "200"},
      {"a multi-line reply, inner lines starting with digits",
       {"211-Features:\r\n", " MDTM\r\n", "213 is not the end\r\n", "211 End\r\n"},
       {211},
       "211-Features:\n MDTM\n213 is not the end\n211 End"},
      {"two replies in a row",
       {"150 Ok to send data.\r\n", "226 Transfer complete.\r\n"},
       {150, 226},
       "226 Transfer complete."},
      {"an unfinished reply", {"220-Welcome\r\n"}, {}, ""},
      {"a line without a code", {"hello\r\n"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader per case keeps an unfinished reply from one case from swallowing the next
    // case's lines.
    FtpReplyReader reader;
    std::vector<int> codes;
    std::string last_text;
    for (const auto& line : c.lines)
      if (auto reply = reader.feed(line)) {
        codes.push_back(reply->code);
        last_text = reply->text;
      }
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(last_text, c.last_text);
  }
}

// A default FtpReply stands for no reply at all and says None with no words. words_of is the text
// after the code and its space. Code 451 splits by its text: lack of space or quota means
// StoreFull, any other failure WriteFailed.
TEST(FtpReply, WhatARepliesSaysOfTheFile) {
  struct Case {
    std::string reply;  // empty: none came
    FileAnswer says;
    std::string words;
  };
  const Case cases[] = {
      {"", FileAnswer::None, ""},
      {"150 Ok to send data.", FileAnswer::Going, "Ok to send data."},
      {"226 Transfer complete.", FileAnswer::Stored, "Transfer complete."},
      {"250 Requested file action okay, completed.", FileAnswer::Stored, "Requested file action okay, completed."},
      {"452 Insufficient storage space.", FileAnswer::StoreFull, "Insufficient storage space."},
      {"552 Exceeded storage allocation.", FileAnswer::StoreFull, "Exceeded storage allocation."},
      {"451 Transfer aborted. No space left on device", FileAnswer::StoreFull,
       "Transfer aborted. No space left on device"},
      {"451 Disk quota exceeded", FileAnswer::StoreFull, "Disk quota exceeded"},
      {"451 Failure writing to local file.", FileAnswer::WriteFailed, "Failure writing to local file."},
      {"451 Transfer aborted. Input/output error", FileAnswer::WriteFailed, "Transfer aborted. Input/output error"},
      {"550 cube.gcode: Permission denied", FileAnswer::Refused, "cube.gcode: Permission denied"},
      {"553 Could not create file.", FileAnswer::Refused, "Could not create file."},
      {"426 Transfer aborted: the data connection ended without a TLS close.", FileAnswer::Failed,
       "Transfer aborted: the data connection ended without a TLS close."},
      {"425 Can't open data connection.", FileAnswer::Failed, "Can't open data connection."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FtpReply reply;
    // A single line without CRLF must complete a reply here, since the result is dereferenced.
    if (!c.reply.empty()) reply = *FtpReplyReader().feed(c.reply);
    EXPECT_EQ(what_it_says(reply), c.says);
    EXPECT_EQ(words_of(reply), c.words);
  }
}

// Only a 213 reply carrying a bare non-negative integer gives a size. 12345678901 is past 32 bits,
// so it needs the 64-bit value. A sign, trailing words, an empty number or any other code all give
// nullopt.
TEST(FtpReply, OnlyAWholeNumberIsASize) {
  struct Case {
    std::string reply;
    std::optional<std::int64_t> size;
  };
  const Case cases[] = {
      {"213 171363", 171363},
      {"213 0", 0},
      {"213 12345678901", 12345678901},
      {"213 -5", std::nullopt},
      {"213 171363 bytes", std::nullopt},
      {"213 ", std::nullopt},
      {"550 Could not get file size.", std::nullopt},
      {"502 Command not implemented.", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(size_in(*FtpReplyReader().feed(c.reply)), c.size);
  }
}

}  // namespace
}  // namespace bridge
