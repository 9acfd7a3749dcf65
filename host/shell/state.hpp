#pragma once
// Managed state: one object per type, reachable from every command through the app handle.
#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>

namespace shell {

class StateRegistry {
 public:
  /// Registers the object; a second registration of the same type throws with
  /// "state for type '{type_name}' is already being managed".
  template <class T>
  void manage(std::shared_ptr<T> value, const std::string& type_name) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = items_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) throw std::runtime_error("state for type '" + type_name + "' is already being managed");
  }

  /// The registered object; throws when the type was never registered.
  template <class T>
  T& get() const {
    std::lock_guard lock(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) throw std::runtime_error("state not managed for this type");
    return *std::any_cast<const std::shared_ptr<T>&>(it->second);
  }

  template <class T>
  bool has() const {
    std::lock_guard lock(mu_);
    return items_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::any> items_;
};

}  // namespace shell
