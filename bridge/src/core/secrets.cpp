/*
 * Reads standard input to its end, parses it as one JSON object without exceptions, and merges it
 * into the run's parameters, recursing into objects both sides share.
 */
#include "core/secrets.hpp"

#include "core/params.hpp"

#include <unistd.h>

#include <cerrno>

namespace bridge {
namespace {

void merge(json& into, const json& from) {
  for (auto it = from.begin(); it != from.end(); ++it) {
    // Only where both sides hold an object does it recurse, so {"a":{"x":1}} with {"a":{"y":2}}
    // gives {"a":{"x":1,"y":2}}; otherwise `from` replaces the value.
    if (it.value().is_object() && into.contains(it.key()) && into[it.key()].is_object())
      merge(into[it.key()], it.value());
    else
      into[it.key()] = it.value();
  }
}

}  // namespace

void merge_secrets_from_stdin(json& params) {
  std::string text;
  char buffer[4096];
  for (;;) {
    // End of input (0) or any error but EINTR ends the loop, and the text read so far is parsed.
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  // Parsed without exceptions: the parser's message would quote the text, secret included.
  json secrets = json::parse(text, nullptr, false);
  if (secrets.is_discarded() || !secrets.is_object())
    throw ActionError("INVALID_PARAMS", "标准输入中的机密参数不是有效的 JSON 对象");
  merge(params, secrets);
}

}  // namespace bridge
