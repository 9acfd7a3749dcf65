#pragma once
// Small helpers shared by the plug-ins: reading the argument record with the dispatcher's wording,
// base64 for binary payloads that travel inside JSON, and a table of page-held resources.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell::plugins {

/// "command {} missing required key {}" / "invalid args `{}` for command `{}`: {}".
std::string missing_key(const std::string& command, const std::string& key);
std::string invalid_arg(const std::string& command, const std::string& key, const std::string& reason);

/// A required text argument; rejects the call and returns nullopt when it is missing or not text.
std::optional<std::string> text_arg(const Invocation& call, const std::string& command, const std::string& key);
/// An optional text argument: absent and null are both "not given".
std::optional<std::string> optional_text(const nlohmann::json& record, const std::string& key);
bool flag(const nlohmann::json& record, const std::string& key, bool fallback = false);
/// The record under `key`, or an empty object when it is absent or null.
nlohmann::json record_arg(const nlohmann::json& args, const std::string& key);

std::string base64_encode(const Bytes& bytes);
Result<Bytes> base64_decode(const std::string& text);
/// Answers the page with binary contents as base64 text, which the page interfaces decode.
/// (The web view turns an ArrayBuffer reply into an empty object on its way to the page, so
/// Reply::resolve_bytes cannot carry them yet; once it can, this is the one place to switch.)
void resolve_binary(const Reply& reply, Bytes bytes);
/// Binary data sent by the page: base64 text (the page interfaces' form) or a list of byte values.
Result<Bytes> bytes_arg(const nlohmann::json& value);

/// Resources the page holds by number (file handles, HTTP bodies, line readers). Numbers are
/// shared by every plug-in so that one "close" reaches any of them.
class Resource {
 public:
  virtual ~Resource() = default;
  /// Called when the page closes the resource; the object may still be in use by a worker.
  virtual void close() {}
};

class ResourceTable {
 public:
  static ResourceTable& global();
  std::uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(std::uint32_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  /// Removes the resource and closes it; false when the number is unknown.
  bool close(std::uint32_t rid);

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
  std::uint32_t next_ = 1;
};

/// The resource number under `key`, or nullopt after rejecting the call.
std::optional<std::uint32_t> rid_arg(const Invocation& call, const std::string& command,
                                     const std::string& key = "rid");

}  // namespace shell::plugins
