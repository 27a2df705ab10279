// An environment variable set for the life of the object, then put back as it was. The system
// calls are in the platform file (support/posix/env.cpp).
#pragma once

#include <optional>
#include <string>

namespace tessaril::test {

class ScopedEnv {
 public:
  // No value: the variable is removed.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets or (no value) removes a variable of this process's environment.
void setEnv(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> getEnv(const std::string& name);

}  // namespace tessaril::test
