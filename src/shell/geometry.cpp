#include "shell/geometry.hpp"

namespace tessaril::shell {

Size scaleForDpi(Size size, int dpi) {
  // 64-bit so that no size times a DPI can overflow before the division.
  return {static_cast<int>(static_cast<long long>(size.width) * dpi / 96),
          static_cast<int>(static_cast<long long>(size.height) * dpi / 96)};
}

Point centreIn(Rect workArea, Size window) {
  // Integer division truncates toward zero, which is the rounding wanted for each half.
  return {workArea.x + workArea.width / 2 - window.width / 2,
          workArea.y + workArea.height / 2 - window.height / 2};
}

}  // namespace tessaril::shell
