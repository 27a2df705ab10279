// The COM references of the WebView2 glue (and of the tests' stand-in runtime): WRL's ComPtr, and
// the one way to take over a new object's first reference.
#pragma once

#include <wrl/client.h>

namespace tessaril::shell::win32 {

using Microsoft::WRL::ComPtr;

// Takes over the one reference a new object is born with. Not ComPtr::Attach: mingw-w64's adds
// a reference of its own, and the object would never be freed.
template <class T>
ComPtr<T> adopt(T* made) {
  ComPtr<T> held;
  *held.GetAddressOf() = made;
  return held;
}

}  // namespace tessaril::shell::win32
