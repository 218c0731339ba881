// Errors from the serial port component are plain values: an error number and
// a description, made at the call that failed and handed back to the caller.
// Nothing here throws and nothing keeps a "last error" on the side.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tervane::port {

struct PortError {
  int number = 0;
  std::string description;

  friend bool operator==(const PortError &, const PortError &) = default;
};

// Builds a PortError from an errno value, with the system's text for it and,
// where it helps, a hint (the device path, the dialout group, ...).
PortError errnoError(int err, const std::string &context);

// A text followed by where it happened, as every error text of the port ends:
// "Unknown host board.lab (rfc2217://board.lab:4001, COM3)".
std::string withContext(const std::string &text, const std::string &context);
// The same error with `context` after its description.
PortError withContext(PortError error, const std::string &context);

// The outcome of a call that yields a value or fails. Success is asked for by
// name, ok(): a Result<bool> holding false is a call that worked.
template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : v_(std::move(value)) {}
  Result(PortError error) : v_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(v_); }
  const T &value() const { return std::get<T>(v_); }
  T &value() { return std::get<T>(v_); }
  const PortError &error() const { return std::get<PortError>(v_); }

private:
  std::variant<T, PortError> v_;
};

// The outcome of a call that yields nothing.
struct Ok {
  friend bool operator==(const Ok &, const Ok &) = default;
};
using Status = Result<Ok>; // [[nodiscard]] through Result

} // namespace tervane::port
