// Argument reading, base64 and the page-held resource table shared by the plug-ins.
#include "plugin_support.hpp"

#include "shell/gobject_ptr.hpp"

namespace shell::plugins {

std::string missing_key(const std::string& command, const std::string& key) {
  return "command " + command + " missing required key " + key;
}

std::string invalid_arg(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Rejects the call itself before returning nullopt, so a caller that gets nullopt must only
// return; a null value or an argument set that is not an object counts as missing.
std::optional<std::string> text_arg(const Invocation& call, const std::string& command, const std::string& key) {
  const auto& args = call.args;
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
    call.reply.reject(missing_key(command, key));
    return std::nullopt;
  }
  if (!args[key].is_string()) {
    call.reply.reject(invalid_arg(command, key, "expected a string"));
    return std::nullopt;
  }
  return args[key].get<std::string>();
}

// A value that is present but not text, such as a number, is treated like an absent one rather
// than rejected.
std::optional<std::string> optional_text(const nlohmann::json& record, const std::string& key) {
  if (!record.is_object() || !record.contains(key) || !record[key].is_string()) return std::nullopt;
  return record[key].get<std::string>();
}

// Anything that is not a JSON boolean, including "true" as text, gives the fallback.
bool flag(const nlohmann::json& record, const std::string& key, bool fallback) {
  if (!record.is_object() || !record.contains(key) || !record[key].is_boolean()) return fallback;
  return record[key].get<bool>();
}

// Returns a copy of the record, so changing it does not touch the call's arguments.
nlohmann::json record_arg(const nlohmann::json& args, const std::string& key) {
  if (args.is_object() && args.contains(key) && args[key].is_object()) return args[key];
  return nlohmann::json::object();
}

std::string base64_encode(const Bytes& bytes) {
  // The GLib buffer is copied into the returned string, and the GCharPtr then frees it.
  GCharPtr text(g_base64_encode(bytes.data(), bytes.size()));
  return text.get();
}

Result<Bytes> base64_decode(const std::string& text) {
  // g_base64_decode skips characters outside the alphabet; check first so that corrupt input
  // is an error instead of silently different bytes.
  size_t pad = 0;
  // Once an '=' has been seen, any later character other than '=' fails, so "QQ==" passes the loop
  // but "Q=Q=" does not.
  for (char c : text) {
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=')
      ++pad;
    else if (!alpha || pad)
      return error("invalid base64 data");
  }
  // Length must be a multiple of four with at most two '=': "QQ=" fails on length and "Q===" fails
  // on padding. Empty text decodes to no bytes without calling GLib.
  if (text.size() % 4 != 0 || pad > 2) return error("invalid base64 data");
  if (text.empty()) return Bytes{};
  gsize size = 0;
  GUCharPtr data(g_base64_decode(text.c_str(), &size));
  return Bytes(data.get(), data.get() + size);
}

// Bytes reach the page as an ArrayBuffer through a one-time fetch from the app scheme.
void resolve_binary(const Reply& reply, Bytes bytes) { reply.resolve_bytes(std::move(bytes)); }

// For example, [0, 255] gives two bytes, while [256], [-1] or [1.5] is rejected.
Result<Bytes> bytes_arg(const nlohmann::json& value) {
  if (value.is_string()) return base64_decode(value.get<std::string>());
  if (value.is_array()) {
    Bytes out;
    out.reserve(value.size());
    for (const auto& v : value) {
      if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255)
        return error("expected a list of byte values");
      out.push_back(static_cast<std::uint8_t>(v.get<int>()));
    }
    return out;
  }
  return error("expected base64 text or a list of byte values");
}

// A function-local static, created on first use; all plug-ins share this one table, so a number
// from any of them can be closed through it.
ResourceTable& ResourceTable::global() {
  static ResourceTable table;
  return table;
}

// Numbers start at 1 and increase by one per add; a closed number is not handed out again by this
// counter.
std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mu_);
  std::uint32_t rid = next_++;
  items_[rid] = std::move(resource);
  return rid;
}

// The returned pointer keeps the resource alive even if it is closed and removed meanwhile.
std::shared_ptr<Resource> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

// The resource is taken out of the map under the lock, but its close() runs after the lock is
// released, so a slow close or one that calls back into the table does not block the other callers
// or deadlock.
bool ResourceTable::close(std::uint32_t rid) {
  std::shared_ptr<Resource> resource;
  {
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    if (it == items_.end()) return false;
    resource = std::move(it->second);
    items_.erase(it);
  }
  resource->close();
  return true;
}

// JSON keeps negative numbers as signed integers, so -1 fails the unsigned test; 4294967296 fails
// the 32-bit bound.
std::optional<std::uint32_t> rid_arg(const Invocation& call, const std::string& command, const std::string& key) {
  const auto& args = call.args;
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
    call.reply.reject(missing_key(command, key));
    return std::nullopt;
  }
  if (!args[key].is_number_unsigned() || args[key].get<unsigned long long>() > 0xFFFFFFFFull) {
    call.reply.reject(invalid_arg(command, key, "expected a resource id"));
    return std::nullopt;
  }
  return args[key].get<std::uint32_t>();
}

}  // namespace shell::plugins
