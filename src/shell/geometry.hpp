// Window geometry rules shared by the backends: the outer size at a monitor's scale, and the
// position that centres a window in a work area.
#pragma once

namespace tessaril::shell {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A size given at 96 DPI, at `dpi` (600 x 420 at 144 DPI is 900 x 630).
Size scaleForDpi(Size size, int dpi);

// Work area's edge plus half its extent minus half the window's, each half rounded toward zero.
Point centreIn(Rect workArea, Size window);

}  // namespace tessaril::shell
