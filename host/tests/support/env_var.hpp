#pragma once
// A variable of this process's environment that a test sets: its value before is put back when the
// object ends, so that the next test in the same program finds the environment as the machine had it.
#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class EnvVar {
 public:
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvVar() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

  void set(const std::string& value) const { setenv(name_, value.c_str(), 1); }
  void unset() const { unsetenv(name_); }
  const std::optional<std::string>& saved() const { return saved_; }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace testsupport
