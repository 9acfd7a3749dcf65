#pragma once
// Errors are values until the edge: a Result carries either a value or the user-facing text, with
// a code where the page acts on the kind of failure rather than on its words.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
  std::string message;
  std::string code;  ///< a stable name such as "SQLITE_CORRUPT"; empty when the failure has none
};

inline Error error(std::string message, std::string code = {}) { return Error{std::move(message), std::move(code)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  const std::string& code() const { return std::get<1>(v_).code; }

 private:
  std::variant<T, Error> v_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)) {}
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_->message; }
  const std::string& code() const { return err_->code; }

 private:
  std::optional<Error> err_;
};

}  // namespace shell
