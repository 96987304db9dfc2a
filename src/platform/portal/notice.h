#pragma once
// Tells the user, once per kind and run, that the desktop may be about to ask for a permission.
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace orvik {

class PermissionNotice {
 public:
  void set(std::function<void(const std::string&)> fn) {
    std::lock_guard lk(mu_);
    fn_ = std::move(fn);
  }
  // Calls the notice with `text` the first time `kind` comes.
  void once(const std::string& kind, const std::string& text) {
    std::function<void(const std::string&)> fn;
    {
      std::lock_guard lk(mu_);
      if (!fn_ || !told_.insert(kind).second) return;
      fn = fn_;
    }
    fn(text);
  }

 private:
  std::mutex mu_;
  std::function<void(const std::string&)> fn_;
  std::set<std::string> told_;
};

}  // namespace orvik
