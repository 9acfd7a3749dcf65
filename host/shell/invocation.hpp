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
};
using Bytes = std::vector<std::uint8_t>;
/// What settles a promise: a JSON value, raw bytes (delivered to the page as an ArrayBuffer) or a
/// rejection text.
using Outcome = std::variant<nlohmann::json, Bytes, Rejection>;

class Reply {
 public:
  using Sender = std::function<void(Outcome)>;
  Reply() = default;
  explicit Reply(Sender sender);

  void resolve(nlohmann::json value) const { send(std::move(value)); }
  void resolve_bytes(Bytes bytes) const { send(std::move(bytes)); }
  void reject(std::string message) const { send(Rejection{std::move(message)}); }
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
