// A login of its own after an upload, for asking the printer the file's size and removing a file
// the upload left: the upload's control connection may be dead, or worse, look alive with a dying
// server's last words in it. It goes only to the certificate the upload saw, and everything it
// does, its login included, has one limit. Keeps its login, its deadline and the replies to its
// own commands; nothing of the upload's.
#pragma once

#include "printer/ftp_reply.hpp"
#include "printer/ftps_login.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

// The clean-up after an upload (the file's size, removing it) in all, its login included.
inline constexpr std::chrono::seconds kCleanUpLimit{30};

class FollowUp final : private LoginUser {
 public:
  FollowUp(const PrinterAddress& printer, PinCheck& pin);
  ~FollowUp();
  FollowUp(const FollowUp&) = delete;
  FollowUp& operator=(const FollowUp&) = delete;

  // The file's size on the printer, if it tells. What went wrong goes to `detail`.
  std::optional<std::int64_t> size_of(const std::string& name, std::string& detail);
  // Whether the printer removed the file.
  bool remove(const std::string& name, std::string& detail);

 private:
  // Sends `commands` in turn and returns the replies to those the printer answered; stops at the
  // first refused.
  std::vector<FtpReply> ask(const std::vector<std::string>& commands, std::string& detail);
  void command_sent(std::string_view command) override;
  void reply_came(const FtpReply& reply) override;

  const PrinterAddress& printer_;
  PinCheck& pin_;
  const std::chrono::steady_clock::time_point deadline_;
  std::vector<std::string> asked_;
  std::size_t asked_sent_ = 0;
  std::vector<FtpReply> answers_;
  std::unique_ptr<FtpsLogin> login_;  // made at the first question
};

}  // namespace bridge
