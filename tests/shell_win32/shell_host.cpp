// The Windows shell's run with a stand-in web view, as a program of its own, for the outcomes
// that end the process. Ends like the program's entry point: "Error: " and the text on standard
// error, then status 0, unless the shell ended the process itself.
//   shell_host close    loads the page and starts an operation that never ends
//   shell_host fail     the web view cannot be created
//   shell_host crash    the browser process ends after the page has loaded
//   shell_host folder   prints the web view's user data folder (from APPDATA), then as `close`
//   shell_host no-index   page files without "index.html"
//   shell_host bad-bind   a bound object whose name the page side cannot carry
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/win32/shell_win32.hpp"
#include "stand_in.hpp"

using namespace tessaril;
using namespace tessaril::shell;
using namespace tessaril::shell::win32;

namespace {

const EmbeddedFile kPage[] = {{"index.html", "<!doctype html><title>Page</title>"}};
const EmbeddedFile kNoIndex[] = {{"assets/app.js", "export {};"}};

void load(WebViewEvents& e) {
  e.documentReplaced();
  e.webMessage(kPageUrl, R"({"kind":"ready"})");
  e.navigationCompleted();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Backend backend;
  backend.webViewOptions = [] { return webViewOptions("C:\\users\\t", "C:\\t\\tessaril.exe"); };
  if (mode == "folder") {
    backend.webViewOptions = [] {
      Result<WebViewOptions> options = systemWebViewOptions();
      if (options) std::printf("%s\n", options->userDataFolder.c_str());
      std::fflush(stdout);
      return options;
    };
  }
  backend.makeWebView = test::win32::standInFactory([mode](test::win32::StandInWebView& view) {
    if (mode == "fail") {
      view.post([](WebViewEvents& e) { e.webViewFailed("the stand-in refused"); });
      return;
    }
    view.post([mode](WebViewEvents& e) {
      e.webViewReady();
      load(e);
      if (mode == "crash") {
        e.browserProcessExited();
      } else {
        e.webMessage(kPageUrl, R"({"kind":"call","id":"1","method":"App.Block","args":[]})");
      }
    });
  });

  Settings settings;
  settings.title = "Tessaril";
  settings.width = 600;
  settings.height = 420;
  settings.pageFiles = kPage;
  settings.runtimeCheck = [] { return Status(); };
  settings.boundObjects.push_back({"App", {{"Block", Method::of([] {
                                              // Tells the test it runs, then never ends.
                                              HANDLE running =
                                                  OpenEventW(EVENT_MODIFY_STATE, FALSE,
                                                             _wgetenv(L"TESSARIL_HOST_RUNNING"));
                                              if (running) SetEvent(running);
                                              Sleep(INFINITE);
                                              return std::string();
                                            })}}});
  if (mode == "no-index") settings.pageFiles = kNoIndex;
  if (mode == "bad-bind") settings.boundObjects.push_back({"not a name", {}});
  Status status = runWith(std::move(settings), std::move(backend));
  if (!status) std::fprintf(stderr, "Error: %s\n", status.error().text().c_str());
  std::fflush(nullptr);
  std::_Exit(0);
}
