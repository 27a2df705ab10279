#include "base/error.hpp"

#include <gtest/gtest.h>

#include "base/result.hpp"

namespace tessaril {
namespace {

TEST(Error, WrapShowsCauseWhereFormatSaysAndKeepsIt) {
  Error inner("open C:\\x: permission denied", 13);
  Error outer = errorf("impossible d'ouvrir %s: %w", "C:\\x", inner);
  EXPECT_EQ(outer.text(), "impossible d'ouvrir C:\\x: open C:\\x: permission denied");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), inner.text());
  EXPECT_EQ(outer.root().sysCode(), 13);
}

TEST(Error, ArgumentsAreNeverReadAsDirectives) {
  Error cause("boom");
  Error e = errorf("a %s b %w c %d %%", "%w%s%d", cause, 42);
  EXPECT_EQ(e.text(), "a %w%s%d b boom c 42 %");
}

TEST(Result, CarriesValueOrError) {
  Result<int> ok = 3;
  Result<int> bad = Error("non");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "non");
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Error("x");
  EXPECT_EQ(failed.error().text(), "x");
}

}  // namespace
}  // namespace tessaril
