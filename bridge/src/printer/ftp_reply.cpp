/*
 * Reassembles FTP replies from single lines and reads them: it sorts a reply to a file store into
 * a FileAnswer, joins a reply's text without its codes, and takes the size from a 213 reply.
 */
#include "printer/ftp_reply.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace bridge {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// "NNN" at the start of a line, and what follows it: ' ' ends a reply, '-' goes on.
bool coded(std::string_view line) { return line.size() >= 3 && digit(line[0]) && digit(line[1]) && digit(line[2]); }

// The cast to unsigned char keeps tolower's argument in range for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// Example: "211-Features", " SIZE", "211 End" are fed in turn. The first line opens a reply with
// code 211, and the uncoded middle line is only appended. The last line has the same code and a
// space, so it returns {211, all three lines}. A lone "226 Done" returns at once, because no code
// was opened. Lines are appended before the code check, so uncoded text is kept in the reply.
std::optional<FtpReply> FtpReplyReader::feed(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const bool first = partial_.text.empty();
  if (!first) partial_.text += '\n';
  partial_.text += line;
  if (!coded(line)) return std::nullopt;
  const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  const bool goes_on = line.size() > 3 && line[3] == '-';
  if (first && goes_on) partial_.code = code;
  // A reply of several lines ends only with its own code and no '-' after it: its inner lines
  // may start with anything, other codes included.
  if (goes_on || (partial_.code != 0 && partial_.code != code) || (line.size() > 3 && line[3] != ' '))
    return std::nullopt;
  FtpReply done{code, std::move(partial_.text)};
  // Resetting clears the text and code, so the next line starts a new reply.
  partial_ = {};
  return done;
}

// Order matters: 226 and 250 are tested before the general "below 400" case, and 451 is read by
// its words before the 4xx/5xx split.
FileAnswer what_it_says(const FtpReply& reply) {
  const int code = reply.code;
  if (!reply.came()) return FileAnswer::None;
  if (code == 226 || code == 250) return FileAnswer::Stored;
  if (code < 400) return FileAnswer::Going;
  if (code == 452 || code == 552) return FileAnswer::StoreFull;
  if (code == 451) {
    const std::string text = lower(words_of(reply));
    for (const char* word : {"space", "full", "quota", "storage"})
      if (text.find(word) != std::string::npos) return FileAnswer::StoreFull;
    return FileAnswer::WriteFailed;
  }
  return code >= 500 ? FileAnswer::Refused : FileAnswer::Failed;
}

// Drops a leading "NNN " or "NNN-" (or a bare "NNN"), trims spaces and joins the non-empty lines
// with single spaces. "211-Features\n SIZE\n211 End" gives "Features SIZE End".
std::string words_of(const FtpReply& reply) {
  std::string words;
  std::string_view rest = reply.text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (coded(line) && (line.size() == 3 || line[3] == ' ' || line[3] == '-'))
      line.remove_prefix(std::min<std::size_t>(4, line.size()));
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!words.empty()) words += ' ';
    words += line;
  }
  return words;
}

// The whole text must parse as one non-negative integer: "213 171363" gives 171363, while "213 12
// bytes" gives nullopt.
std::optional<std::int64_t> size_in(const FtpReply& reply) {
  if (reply.code != 213) return std::nullopt;
  const std::string words = words_of(reply);
  std::int64_t size = 0;
  const auto [end, error] = std::from_chars(words.data(), words.data() + words.size(), size);
  if (error != std::errc() || end != words.data() + words.size() || size < 0) return std::nullopt;
  return size;
}

}  // namespace bridge
