#pragma once
// Failures of model access and of the hosted service that carry a Russian message meant for the
// user; callers show what() unchanged ("❌ " + message). Catch NoBalance and BadKey before ApiError.
#include <stdexcept>
#include <string>

namespace orvik {

class ApiError : public std::runtime_error {
 public:
  explicit ApiError(const std::string& message) : std::runtime_error(message) {}
};

// The hosted service has no requests left for this key.
class NoBalance : public ApiError {
 public:
  using ApiError::ApiError;
};

// The hosted service rejected the key.
class BadKey : public ApiError {
 public:
  using ApiError::ApiError;
};

}  // namespace orvik
