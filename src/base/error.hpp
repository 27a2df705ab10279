// The error value every operation returns: an own message and, for a wrapping error, the error it
// wraps. The full text is the message with the cause's text in place of %w, computed once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessaril {

class Error {
 public:
  // A leaf error: its text is taken as it stands.
  explicit Error(std::string text, int sysCode = 0);

  // The whole text, cause included.
  const std::string& text() const noexcept { return text_; }
  // The wrapped error, or null for a leaf.
  const Error* cause() const noexcept { return cause_.get(); }
  // The system error number (errno) behind a platform error, 0 otherwise.
  int sysCode() const noexcept { return sysCode_; }

  // The innermost error of the chain (this one for a leaf).
  const Error& root() const noexcept;

  // Builds an error from a format in which %s takes the next text argument as it stands, %d the
  // next integer argument, %w the text of the wrapped error and %% a per cent sign. Arguments are
  // never scanned for directives, so a path holding "%w" stays as it is.
  template <class... Args>
  static Error format(std::string_view fmt, const Args&... args);

  friend bool operator==(const Error& a, const Error& b) noexcept { return a.text_ == b.text_; }

 private:
  struct Arg {
    enum class Kind { Text, Int, Cause } kind;
    std::string_view text;
    long long number = 0;
    const Error* cause = nullptr;
  };
  static Error formatArgs(std::string_view fmt, const Arg* args, std::size_t count);
  static Arg toArg(std::string_view s) { return {Arg::Kind::Text, s}; }
  static Arg toArg(const std::string& s) { return {Arg::Kind::Text, s}; }
  static Arg toArg(const char* s) { return {Arg::Kind::Text, s}; }
  static Arg toArg(const Error& e) { return {Arg::Kind::Cause, {}, 0, &e}; }
  template <class I>
    requires std::is_integral_v<I>
  static Arg toArg(I n) {
    return {Arg::Kind::Int, {}, static_cast<long long>(n)};
  }

  std::string text_;
  std::shared_ptr<const Error> cause_;
  int sysCode_ = 0;
};

template <class... Args>
Error Error::format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return formatArgs(fmt, nullptr, 0);
  } else {
    const Arg list[] = {toArg(args)...};
    return formatArgs(fmt, list, sizeof...(Args));
  }
}

// Shorthand for Error::format.
template <class... Args>
Error errorf(std::string_view fmt, const Args&... args) {
  return Error::format(fmt, args...);
}

}  // namespace tessaril
