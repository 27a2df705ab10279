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
  // The program's own settings keep their 600 x 420 window.
  Settings program;
  program.title = "Tessaril";
  program.width = 600;
  program.height = 420;
  const Settings kept = withDefaults(program);
  EXPECT_EQ(kept.title, "Tessaril");
  EXPECT_EQ((Size{kept.width, kept.height}), (Size{600, 420}));

  // Width and height are filled each on its own, from 1024 x 768.
  Settings widthOnly;
  widthOnly.width = 600;
  const Settings filled = withDefaults(widthOnly);
  EXPECT_EQ((Size{filled.width, filled.height}), (Size{600, 768}));
  const Settings empty = withDefaults({});
  EXPECT_EQ((Size{empty.width, empty.height}), (Size{1024, 768}));
  EXPECT_EQ(empty.title, "");
}

}  // namespace
}  // namespace tessaril::shell
