// Start-up step 4 on its own: the runtime check, and what the entry point does with its outcome.
#include <cstdio>

#include "check/gtk/webview_runtime.hpp"

int main() {
  if (tessaril::Status st = tessaril::check::checkWebViewRuntime(); !st) {
    std::fprintf(stderr, "Error: %s\n", st.error().text().c_str());
    return 0;
  }
  std::puts("check passed");  // where the program would create its main window
  return 0;
}
