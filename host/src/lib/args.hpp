#pragma once
// Decoding of a command's argument object, key by key, with the shell's argument messages:
//   "invalid args `{key}` for command `{cmd}`: {problem}"
// where a missing key reads "command {cmd} missing required key {key}".
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace halvard {

using shell::Result;

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const;
  /// A text that is a secret (an access code): a value of the wrong kind is named by its kind only,
  /// never quoted back into the message.
  Result<std::string> secret_text(std::string_view key) const;
  Result<nlohmann::json> json_value(std::string_view key) const;
  Result<std::optional<bool>> opt_bool(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_uint(std::string_view key) const;
  Result<std::optional<nlohmann::json>> opt_json(std::string_view key) const;

 private:
  shell::Error invalid(std::string_view key, std::string_view problem) const;
  const nlohmann::json* find(std::string_view key) const;
  std::string command_;
  const nlohmann::json& args_;
};

/// How the decoder names a value of the wrong kind, e.g. "invalid type: null, expected a string";
/// numbers, booleans and texts are quoted unless `quote_value` is false.
std::string describe_unexpected(const nlohmann::json& value, std::string_view expected, bool quote_value = true);

}  // namespace halvard
