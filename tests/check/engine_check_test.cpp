#include "check/engine_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaril::check {
namespace {

struct Case {
  const char* found;
  const char* minimum;
  std::optional<std::string> failure;
  bool boxShown;
};

TEST(CheckLinkedEngine, FailsWithABoxBelowTheMinimumOnly) {
  const Case cases[] = {
      {"2.40.0", "2.40.0", {}, false},
      {"2.50.6", "2.40.0", {}, false},
      {"3.0.0", "2.40.0", {}, false},
      {"2.38.1", "2.40.0", "WebKitGTK 2.40.0 or later is required (found 2.38.1)", true},
      {"2.50.6", "99.0.0", "WebKitGTK 99.0.0 or later is required (found 2.50.6)", true},
      // a minimum that cannot be read is a build mistake: no box, just the error
      {"2.50.6", "2.x", "invalid version \"2.x\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.found) + " against " + c.minimum);
    std::vector<Box> boxes;
    Status st = checkLinkedEngine("WebKitGTK", c.found, c.minimum,
                                  [&](const Box& box) { boxes.push_back(box); });
    if (c.failure) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), *c.failure);
    } else {
      EXPECT_TRUE(st);
    }
    if (c.boxShown) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], (Box{"Error", *c.failure, Buttons::Ok, Icon::Error}));
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

}  // namespace
}  // namespace tessaril::check
