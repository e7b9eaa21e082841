// A value or an error text; the layer's operations report failures this way.
#pragma once
#include <optional>
#include <string>
#include <utility>

namespace mq {

struct Unit {};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  static Result failure(std::string error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

using Status = Result<Unit>;
inline Status success() { return Unit{}; }

}  // namespace mq
