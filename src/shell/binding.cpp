#include "shell/binding.hpp"

#include <exception>

namespace tessaril::shell {

std::string encodeJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Names become properties of page-side objects, so they must be plain identifiers; "on" is the
// subscription function beside the objects.
bool isIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

}  // namespace

Result<Bindings> Bindings::create(std::span<const BoundObject> objects) {
  Bindings b;
  for (const BoundObject& object : objects) {
    if (!isIdentifier(object.name) || object.name == "on" || object.name.starts_with("__")) {
      return errorf("cannot bind object '%s': not a usable name", object.name);
    }
    for (const auto& [name, method] : object.methods) {
      if (!isIdentifier(name)) {
        return errorf("cannot bind method '%s.%s': not a usable name", object.name, name);
      }
      std::string full = object.name + "." + name;
      if (!b.methods_.emplace(full, method).second) {
        return errorf("cannot bind method '%s': bound twice", full);
      }
    }
  }
  return b;
}

const Method* Bindings::find(std::string_view fullName) const {
  auto it = methods_.find(fullName);
  return it == methods_.end() ? nullptr : &it->second;
}

std::vector<std::string> Bindings::names() const {
  std::vector<std::string> out;
  out.reserve(methods_.size());
  for (const auto& [name, method] : methods_) out.push_back(name);
  return out;
}

Answer invoke(const Bindings& bindings, std::string_view fullName, const nlohmann::json& args) {
  const Method* method = bindings.find(fullName);
  if (!method) return Answer::error(errorf("unknown method '%s'", fullName).text());
  if (!args.is_array()) {
    return Answer::error("error parsing arguments: the arguments are not a JSON array");
  }
  if (args.size() != method->arity()) {
    return Answer::error(
        errorf("error parsing arguments: received %d arguments to method '%s', expected %d",
               args.size(), fullName, method->arity())
            .text());
  }
  try {
    return (*method)(args);
  } catch (const std::exception& e) {
    return Answer::error(std::string("operation failed: ") + e.what());
  } catch (...) {
    return Answer::error("operation failed");
  }
}

}  // namespace tessaril::shell
