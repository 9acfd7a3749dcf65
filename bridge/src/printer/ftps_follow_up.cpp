/*
 * FollowUp opens its own FtpsLogin at the first question. It runs each batch of commands as curl's
 * quote list on a transfer with no body, and collects the replies through the LoginUser callbacks.
 * Every batch shares the single deadline set at construction.
 */
#include "printer/ftps_follow_up.hpp"

#include "core/error.hpp"

namespace bridge {

// The clock starts here, so the login and every later question draw on the same kCleanUpLimit.
FollowUp::FollowUp(const PrinterAddress& printer, PinCheck& pin)
    : printer_(printer), pin_(pin), deadline_(std::chrono::steady_clock::now() + kCleanUpLimit) {}

FollowUp::~FollowUp() = default;

// A command containing CR or LF is refused outright, so one command cannot carry a second. Time
// running out, or a failed login, returns no replies and appends the reason to `detail`.
std::vector<FtpReply> FollowUp::ask(const std::vector<std::string>& commands, std::string& detail) {
  for (const auto& command : commands)
    if (command.find_first_of("\r\n") != std::string::npos) return {};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds::zero()) {
    detail += "; " + commands.front() + ": the clean-up's time was up";
    return {};
  }
  if (!login_) {
    try {
      LoginUser& user = *this;
      login_ = std::make_unique<FtpsLogin>(printer_, pin_, user);
    } catch (const ActionError& e) {
      detail += std::string("; ") + e.what();
      return {};
    }
    curl_easy_setopt(login_->handle(), CURLOPT_NOBODY, 1L);
  }
  // Resetting before perform makes the callbacks match only this batch's commands and replies.
  asked_ = commands;
  asked_sent_ = 0;
  answers_.clear();
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  // Ownership passes through release into curl_slist_append and back into the guard, which frees
  // the list when ask returns.
  for (const auto& command : commands) list.reset(curl_slist_append(list.release(), command.c_str()));
  CURL* c = login_->handle();
  curl_easy_setopt(c, CURLOPT_QUOTE, list.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  // perform can rethrow a failure stored by a callback, and ask does not catch it.
  const CURLcode rc = login_->perform();
  // The option is cleared while the list is still alive, so the handle never points at a freed
  // list.
  curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
  // A refusal names the command that was refused. Otherwise the first unanswered command is named,
  // with curl's error text.
  if (!answers_.empty() && answers_.back().code >= 400)
    detail += "; " + commands[answers_.size() - 1] + ": " + answers_.back().text;
  else if (answers_.size() < commands.size())
    detail += "; " + commands[answers_.size()] + ": " + curl_easy_strerror(rc);
  return answers_;
}

std::optional<std::int64_t> FollowUp::size_of(const std::string& name, std::string& detail) {
  const std::vector<FtpReply> replies = ask({"TYPE I", "SIZE " + name}, detail);
  return replies.size() < 2 ? std::nullopt : size_in(replies[1]);
}

// Any 2xx reply to DELE counts as removed.
bool FollowUp::remove(const std::string& name, std::string& detail) {
  const std::vector<FtpReply> replies = ask({"DELE " + name}, detail);
  return !replies.empty() && replies[0].code >= 200 && replies[0].code < 300;
}

// The replies are matched to the follow-up's own commands, among those curl sends to log in.
void FollowUp::command_sent(std::string_view command) {
  // Matches only the next expected command, so login commands sent in between are passed over.
  if (asked_sent_ < asked_.size() && command == asked_[asked_sent_]) ++asked_sent_;
}

void FollowUp::reply_came(const FtpReply& reply) {
  // A reply is stored only while fewer answers than matched commands are held, so replies to
  // curl's own login commands are dropped.
  if (answers_.size() < asked_sent_) answers_.push_back(reply);
}

}  // namespace bridge
