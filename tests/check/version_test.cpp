#include "check/version.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/matchers.hpp"

namespace tessaril::check {
namespace {

struct Order {
  const char* a;
  const char* b;
  int want;  // -1, 0 or 1
};

TEST(CompareVersions, OrdersByNumericParts) {
  const Order cases[] = {
      {"94.0.992.31", "94.0.992.31", 0},
      {"94.0.992.30", "94.0.992.31", -1},
      {"94.0.992.32", "94.0.992.31", 1},
      {"93.9.9999.9999", "94.0.992.31", -1},
      {"100.0.0.0", "94.0.992.31", 1},    // numeric, not text order
      {"94.0.1000.0", "94.0.992.31", 1},  // likewise within a part
      {"94.0.992", "94.0.992.31", -1},    // missing part counts as 0
      {"94", "94.0.0.0", 0},
      {"94.0.992.31.0", "94.0.992.31", 0},
      {"94.0.992.31.1", "94.0.992.31", 1},
      {"094.00.0992.031", "94.0.992.31", 0},  // leading zeros do not count
      {"0", "0.0", 0},
      {"2.50.6", "2.40.0", 1},
      {"2.38.1", "2.40.0", -1},
      // parts beyond any integer type still compare
      {"99999999999999999999999.1", "99999999999999999999998.9", 1},
      // a channel name after a space is not part of the version
      {"95.0.1020.14 beta", "94.0.992.31", 1},
      {"94.0.992.31 dev", "94.0.992.31", 0},
  };
  for (const auto& c : cases) {
    auto got = compareVersions(c.a, c.b);
    ASSERT_THAT(got, test::IsOk()) << c.a << " vs " << c.b;
    EXPECT_EQ(*got, c.want) << c.a << " vs " << c.b;
    auto back = compareVersions(c.b, c.a);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, -c.want) << c.b << " vs " << c.a;
  }
}

TEST(CompareVersions, RefusesTextThatIsNotAVersion) {
  const char* bad[] = {"",    "94..992.31", "94.0.992.", ".94", "94.0.992.31a", "v94", "-1.0",
                       "+94", "94,0",       " 94.0",     "x"};
  for (const char* v : bad) {
    auto got = compareVersions(v, "94.0.992.31");
    ASSERT_FALSE(got) << '"' << v << '"';
    EXPECT_EQ(got.error().text(), "invalid version \"" + std::string(v) + "\"");
    // whichever side it is on
    EXPECT_FALSE(compareVersions("94.0.992.31", v)) << '"' << v << '"';
  }
}

}  // namespace
}  // namespace tessaril::check
