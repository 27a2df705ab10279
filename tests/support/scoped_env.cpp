#include "support/env.hpp"

namespace tessaril::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(getEnv(name_)) {
  setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
  setEnv(name_, old_);
}

}  // namespace tessaril::test
