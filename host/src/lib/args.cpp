// Decoding a host command's arguments with the shell's messages.
#include "args.hpp"

namespace halvard {

using nlohmann::json;

// Names the value's JSON kind. Only booleans, numbers and strings can carry their value, and
// strings keep their JSON quotes from dump(). For example, 5 checked against "a string" gives
// "invalid type: integer `5`, expected a string"; with quote_value false it reads "invalid type:
// integer, expected a string".
std::string describe_unexpected(const json& value, std::string_view expected, bool quote_value) {
  std::string what;
  const auto quoted = [&](const char* kind, const std::string& shown) {
    return quote_value ? std::string(kind) + " " + shown : std::string(kind);
  };
  switch (value.type()) {
    case json::value_t::null:
      what = "null";
      break;
    case json::value_t::boolean:
      what = quoted("boolean", value.get<bool>() ? "`true`" : "`false`");
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      what = quoted("integer", "`" + value.dump() + "`");
      break;
    case json::value_t::number_float:
      what = quoted("floating point", "`" + value.dump() + "`");
      break;
    case json::value_t::string:
      what = quoted("string", value.dump());
      break;
    case json::value_t::array:
      what = "sequence";
      break;
    case json::value_t::object:
      what = "map";
      break;
    default:
      what = "value";
      break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

shell::Error Args::invalid(std::string_view key, std::string_view problem) const {
  return shell::error("invalid args `" + std::string(key) + "` for command `" + command_ +
                      "`: " + std::string(problem));
}

// Arguments that are not an object, such as null or an array, make every key look missing. The
// returned pointer points into args_, which is held by reference, so the JSON must outlive this
// Args.
const json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Result<std::string> Args::text(std::string_view key) const {
  const json* v = find(key);
  // A required key present as null is not missing: it fails the type check below as "invalid type:
  // null, expected a string".
  if (!v) return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  if (!v->is_string()) return invalid(key, describe_unexpected(*v, "a string"));
  return v->get<std::string>();
}

Result<std::string> Args::secret_text(std::string_view key) const {
  const json* v = find(key);
  if (!v) return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  // Not quoting keeps a mistyped access code out of the error text.
  if (!v->is_string()) return invalid(key, describe_unexpected(*v, "a string", /*quote_value=*/false));
  return v->get<std::string>();
}

Result<json> Args::json_value(std::string_view key) const {
  const json* v = find(key);
  if (!v) return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  // Any kind is accepted here, null included, unlike the opt_ readers, which treat null as absent.
  return *v;
}

Result<std::optional<bool>> Args::opt_bool(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return invalid(key, describe_unexpected(*v, "a boolean"));
  return std::optional<bool>{v->get<bool>()};
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return invalid(key, describe_unexpected(*v, "a string"));
  return std::optional<std::string>{v->get<std::string>()};
}

Result<std::optional<std::uint64_t>> Args::opt_uint(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  if (v->is_number_unsigned()) return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
  // Parsed JSON stores non-negative whole numbers as unsigned, so in parsed input this branch
  // catches negatives: -3 gives "invalid value: integer `-3`, expected u64". A float such as 2.5
  // falls through to the type message.
  if (v->is_number_integer()) {
    return invalid(key, "invalid value: integer `" + v->dump() + "`, expected u64");
  }
  return invalid(key, describe_unexpected(*v, "u64"));
}

Result<std::optional<json>> Args::opt_json(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<json>{};
  return std::optional<json>{*v};
}

}  // namespace halvard
