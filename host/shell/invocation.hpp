#pragma once
// One call from the page: a command name, its argument object and the reply that settles the
// page's promise. Replies may be sent from any thread, exactly once; later ones are ignored.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace shell {

struct Rejection {
  std::string message;
  std::string code;  ///< the failure's stable name for the page to act on; empty when it has none
};
using Bytes = std::vector<std::uint8_t>;
/// What settles a promise: a JSON value, raw bytes (delivered to the page as an ArrayBuffer) or a
/// rejection text (with a code where the page tells failures apart by kind).
using Outcome = std::variant<nlohmann::json, Bytes, Rejection>;

class Reply {
 public:
  using Sender = std::function<void(Outcome)>;
  Reply() = default;
  explicit Reply(Sender sender);

  void resolve(nlohmann::json value) const { send(std::move(value)); }
  void resolve_bytes(Bytes bytes) const { send(std::move(bytes)); }
  void reject(std::string message, std::string code = {}) const {
    send(Rejection{std::move(message), std::move(code)});
  }
  bool settled() const;

 private:
  void send(Outcome outcome) const;
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  Reply reply;
};

}  // namespace shell
