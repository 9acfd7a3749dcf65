#pragma once
// Reading one call as the page's channel script sends it: JSON text {cmd, args, key, call}.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "result.hpp"

namespace shell {

struct PageMessage {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string key;     ///< the window's secret; empty when the message carries none
  long long call = 0;  ///< the page's number for the call; 0 when it carries none
};

/// The code of a call whose text the host cannot read as a call at all.
inline constexpr const char* kBadMessage = "BAD_MESSAGE";

/// Reads a call. Any text a page can hold is accepted: JSON.stringify writes half of a UTF-16
/// surrogate pair as an escape that no UTF-8 text can hold, and that half reads as U+FFFD, as an
/// encoder that must write valid UTF-8 writes it. A text that is not a JSON record with a command
/// name fails with the code kBadMessage.
Result<PageMessage> read_page_message(std::string_view text);

}  // namespace shell
