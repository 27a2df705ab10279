#include "shell/geometry.hpp"

#include <gtest/gtest.h>

#include "shell/settings.hpp"

namespace tessaril::shell {
namespace {

TEST(Geometry, ScalesTheOuterSizeWithTheDpi) {
  EXPECT_EQ(scaleForDpi({600, 420}, 96), (Size{600, 420}));
  EXPECT_EQ(scaleForDpi({600, 420}, 120), (Size{750, 525}));
  EXPECT_EQ(scaleForDpi({600, 420}, 144), (Size{900, 630}));
  EXPECT_EQ(scaleForDpi({600, 420}, 192), (Size{1200, 840}));
}

TEST(Geometry, CentresWithEachHalfRoundedTowardZero) {
  struct Case {
    Rect area;
    Size window;
    Point expected;
  };
  const Case cases[] = {
      {{0, 0, 1280, 1024}, {600, 420}, {340, 302}},
      {{0, 0, 1920, 1040}, {900, 630}, {510, 205}},
      // Odd extents: 1365/2 = 682 and 601/2 = 300, not rounded up.
      {{0, 0, 1365, 767}, {601, 421}, {382, 173}},
      // A monitor left of and above the primary one, and a task bar taking the top.
      {{-1920, -1080, 1920, 1050}, {600, 420}, {-1260, -765}},
      {{0, 40, 1280, 984}, {600, 420}, {340, 322}},
      // A window larger than the work area overhangs it on both sides.
      {{0, 0, 1000, 400}, {1200, 840}, {-100, -220}},
  };
  for (const Case& c : cases) {
    Point p = centreIn(c.area, c.window);
    EXPECT_EQ(p, c.expected) << c.area.x << "," << c.area.y << " " << c.area.width << "x"
                             << c.area.height;
  }
}

TEST(Settings, DefaultsFillOnlyWhatIsLeftEmpty) {
  Settings given;
  given.title = "Tessaril";
  given.width = 600;
  Settings s = withDefaults(given);
  EXPECT_EQ(s.title, "Tessaril");
  EXPECT_EQ(s.width, 600);
  EXPECT_EQ(s.height, kDefaultHeight);
  EXPECT_EQ(withDefaults({}).width, kDefaultWidth);
}

}  // namespace
}  // namespace tessaril::shell
