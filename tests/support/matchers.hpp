// GoogleTest matchers over Result<T> and Status: ASSERT_THAT(r, test::IsOk()) fails with the
// error's text; EXPECT_THAT(r, test::ErrorIs("open x: ...")) with what was held instead.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "base/error.hpp"
#include "base/result.hpp"

namespace tessaril {

// How GoogleTest prints a Result that a matcher refused: its error's text, not its bytes.
template <class T>
void PrintTo(const Result<T>& result, std::ostream* os) {
  if (result.ok()) {
    *os << "a result without error";
  } else {
    *os << "the error \"" << result.error().text() << "\"";
  }
}

namespace test {

MATCHER(IsOk, negation ? "holds an error" : "holds no error") {
  if (arg.ok()) return true;
  *result_listener << "fails with \"" << arg.error().text() << "\"";
  return false;
}

// The error's whole text, causes included.
MATCHER_P(ErrorIs, text,
          std::string(negation ? "does not fail" : "fails") + " with \"" + std::string(text) +
              "\"") {
  if (arg.ok()) {
    *result_listener << "holds no error";
    return false;
  }
  if (arg.error().text() == text) return true;
  *result_listener << "fails with \"" << arg.error().text() << "\"";
  return false;
}

}  // namespace test
}  // namespace tessaril
