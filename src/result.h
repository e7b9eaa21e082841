// A value or an error text; the layer's operations report failures this way.
#pragma once
#include <optional>
#include <string>
#include <utility>

namespace mq {

struct Unit {};

// Whose the failure is: the program's own, or the surroundings it was started in (no display, a data
// folder it may not write), which a start reports and ends with exit status 1 rather than a crash.
enum class Fault { Program, Environment };

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  static Result failure(std::string error, Fault fault = Fault::Program) {
    Result r;
    r.error_ = std::move(error);
    r.fault_ = fault;
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }
  const std::string& error() const { return error_; }
  Fault fault() const { return fault_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
  Fault fault_ = Fault::Program;
};

using Status = Result<Unit>;
inline Status success() { return Unit{}; }

}  // namespace mq
