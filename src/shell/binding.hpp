// The binding table: the backend operations the page may call, each under "<Object>.<Operation>",
// with typed decoding of the call's JSON arguments and the three answer shapes (result alone,
// error alone, result and error).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tessaril::shell {

// What goes back to the page for one call: the result as JSON text, or the error's text.
struct Answer {
  bool failed = false;
  std::string text;  // JSON of the result, or the error text when failed

  static Answer result(std::string json) { return {false, std::move(json)}; }
  static Answer error(std::string text) { return {true, std::move(text)}; }
  friend bool operator==(const Answer&, const Answer&) = default;
};

// A result that is already JSON text (for records with their own encoder).
struct RawJson {
  std::string text;
};

// JSON text of a value. Invalid UTF-8 in texts becomes U+FFFD instead of failing the answer.
std::string encodeJson(const nlohmann::json& value);
inline std::string encodeResult(const RawJson& value) {
  return value.text;
}
inline std::string encodeResult(const std::string& value) {
  return encodeJson(value);
}
inline std::string encodeResult(bool value) {
  return value ? "true" : "false";
}
template <class T>
std::string encodeResult(const T& value) {
  return encodeJson(nlohmann::json(value));
}

namespace detail {

// Argument decoding: a JSON null is the empty text; anything else is the decoder's business,
// which throws nlohmann::json::exception with its own text on a type mismatch.
template <class T>
T decodeArg(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_null()) return {};
  }
  return value.get<T>();
}

template <class R>
struct AnswerOf {
  static Answer from(R&& r) { return Answer::result(encodeResult(r)); }
};
template <>
struct AnswerOf<Status> {
  static Answer from(Status&& s) {
    return s ? Answer::result("null") : Answer::error(s.error().text());
  }
};
template <class T>
struct AnswerOf<Result<T>> {
  static Answer from(Result<T>&& r) {
    return r ? Answer::result(encodeResult(*r)) : Answer::error(r.error().text());
  }
};

template <class F>
struct Signature : Signature<decltype(std::function{std::declval<F>()})> {};
template <class R, class... A>
struct Signature<std::function<R(A...)>> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
};

}  // namespace detail

// One bound operation: how many arguments it declares and how to run it on decoded arguments.
class Method {
 public:
  // Runs with a JSON array of `arity` elements. An argument of the wrong type gives the
  // "error parsing arguments" answer and the operation does not run.
  using Invoke = std::function<Answer(const nlohmann::json& args)>;

  Method(std::size_t arity, Invoke invoke) : arity_(arity), invoke_(std::move(invoke)) {}

  // Binds any callable whose arguments decode from JSON (texts here) and whose return is a
  // value (result alone), a Status (error alone) or a Result<T> (result and error).
  template <class F>
  static Method of(F fn) {
    using Sig = detail::Signature<F>;
    return Method(Sig::arity, [fn = std::move(fn)](const nlohmann::json& args) -> Answer {
      (void)args;  // unused by operations without arguments
      return [&]<std::size_t... I>(std::index_sequence<I...>)->Answer {
        typename Sig::Args decoded;
        try {
          // Braced initialisation: the arguments are decoded in order.
          decoded = typename Sig::Args{
              detail::decodeArg<std::tuple_element_t<I, typename Sig::Args>>(args.at(I))...};
        } catch (const nlohmann::json::exception& e) {
          return Answer::error(std::string("error parsing arguments: ") + e.what());
        }
        if constexpr (std::is_void_v<typename Sig::Return>) {
          std::apply(fn, std::move(decoded));
          return Answer::result("null");
        } else {
          return detail::AnswerOf<typename Sig::Return>::from(std::apply(fn, std::move(decoded)));
        }
      }
      (std::make_index_sequence<Sig::arity>{});
    });
  }

  std::size_t arity() const noexcept { return arity_; }
  Answer operator()(const nlohmann::json& args) const { return invoke_(args); }

 private:
  std::size_t arity_;
  Invoke invoke_;
};

// An object whose operations the page may call, e.g. "App" with "UpdateMods", ...
struct BoundObject {
  std::string name;
  std::vector<std::pair<std::string, Method>> methods;
};

class Bindings {
 public:
  Bindings() = default;
  // Fails on a name the page side cannot carry (not an identifier, or taken by the bridge itself)
  // and on a full name bound twice.
  static Result<Bindings> create(std::span<const BoundObject> objects);

  const Method* find(std::string_view fullName) const;
  // Every full name, sorted.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Method, std::less<>> methods_;
};

// Runs one call: looks the operation up, checks and decodes its arguments, runs it and shapes
// the answer. Never throws; a fault inside the operation becomes an error answer.
Answer invoke(const Bindings& bindings, std::string_view fullName, const nlohmann::json& args);

}  // namespace tessaril::shell
