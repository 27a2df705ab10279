// The real program's Windows test build under Wine with the stand-in WebView2 runtime beside it,
// backed by a headless Chromium on the Linux side: the web view's settings as the program asks
// for them, the page as Chromium receives it, the bridge under bad input, and the failures that
// end or change the process. Every test ends by reading the stand-in's record, in which any fault
// of the program (a call from the wrong thread, a message loop inside a handler, a string or an
// object never released or released twice) fails the test. Needs a display.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stand_in_runtime/cdp_client.hpp"
#include "support/chromium.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"
#include "support/test_ca.hpp"
#include "windows_ui.hpp"

namespace tessaril {
namespace {

using namespace tessaril::test;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

const wchar_t kMainWindowClass[] = L"TessarilMainWindow";
const char kReadyVersion[] = "120.0.2210.91";

std::wstring besideThisProgram(const std::wstring& name) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

std::optional<std::string> readAll(const std::wstring& path) {
  HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(in);
  return out;
}

bool waitUntil(const std::function<bool()>& done, milliseconds limit = seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

// The program in a folder of its own with the stand-in runtime beside it, its web data and mods
// folder under an APPDATA of the test's, and a Chromium of its own.
class WebViewProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    folder_ = std::wstring(temp) + L"tessaril-webview-" + std::to_wstring(GetCurrentProcessId()) +
              L"-" + std::to_wstring(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\appdata").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(besideThisProgram(L"tessaril_test.exe").c_str(), exe().c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(besideThisProgram(L"loader-stand-in\\WebView2Loader.dll").c_str(),
                          (folder_ + L"\\WebView2Loader.dll").c_str(), FALSE));
    server_.routes().Get("/releases/manifest.json",
                         [this](const httplib::Request&, httplib::Response& res) {
                           if (manifestDelay_.count()) std::this_thread::sleep_for(manifestDelay_);
                           res.set_content(R"({"version":"1","files":[]})", "application/json");
                         });
    server_.start();
  }

  void TearDown() override {
    if (program_.process) {
      if (HWND w = mainWindow()) PostMessageW(w, WM_CLOSE, 0, 0);
      finish(program_, seconds(30));
    }
    if (checkFaults_) {
      json r = report();
      EXPECT_TRUE(r.contains("exit")) << "the stand-in wrote no final report";
      EXPECT_EQ(r.value("faults", json::array()), json::array()) << r.dump(1);
    }
    inspector_.reset();
    chromium_.reset();
    removeTree(folder_);
  }

  static void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring full = path + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          removeTree(full);
        } else {
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
  }

  std::wstring exe() const { return folder_ + L"\\tessaril_test.exe"; }
  std::wstring reportPath() const { return folder_ + L"\\stand-in-report.json"; }
  std::wstring appData() const { return folder_ + L"\\appdata"; }

  // Starts the program; `env` adds to or overrides the stand-in's and the test build's settings.
  void launch(std::map<std::string, std::optional<std::string>> env = {}) {
    if (!chromium_) chromium_ = std::make_unique<test::Chromium>();
    std::map<std::string, std::optional<std::string>> all = {
        {"TESSARIL_STAND_IN_WEBVIEW2_VERSION", kReadyVersion},
        {"TESSARIL_STAND_IN_DEVTOOLS", std::to_string(chromium_->port())},
        {"TESSARIL_STAND_IN_REPORT", test::narrow(reportPath())},
        {"TESSARIL_STAND_IN_FAIL", std::nullopt},
        {"TESSARIL_STAND_IN_CRASH", std::nullopt},
        {"APPDATA", test::narrow(appData())},
        {"TESSARIL_TEST_MANIFEST_URL", server_.url("/releases/manifest.json")},
        {"TESSARIL_TEST_EXTRA_ROOT_PEM", test::TestCa::shared().rootPem()},
    };
    for (auto& [name, value] : env) all[name] = value;
    for (auto& [name, value] : all) test::setEnv(name, value);
    program_ = start(exe());
    ASSERT_NE(program_.process, nullptr);
  }

  HWND mainWindow() const {
    auto windows = windowsOf(program_.id, L"Tessaril", kMainWindowClass);
    return windows.empty() ? nullptr : windows.front();
  }

  HWND waitShown() {
    HWND w = waitForWindow(program_.id, L"Tessaril", kMainWindowClass);
    EXPECT_NE(w, nullptr) << "no window shown; " << report().dump(1);
    return w;
  }

  json report() const {
    auto text = readAll(reportPath());
    if (!text) return json::object();
    json r = json::parse(*text, nullptr, false);
    return r.is_discarded() ? json::object() : r;
  }

  json waitReport(const std::function<bool(const json&)>& done, milliseconds limit = seconds(60)) {
    json r;
    waitUntil([&] { return done(r = report()); }, limit);
    return r;
  }

  // A DevTools session of the test's own on the program's page.
  const std::string& page() {
    if (inspector_) return session_;
    json r = waitReport([](const json& r) { return r.contains("page"); });
    std::string target = r["page"].value("targetId", "");
    inspector_ = standin::CdpClient::connect(chromium_->port());
    session_ = inspector_->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})
                   .value("sessionId", "");
    return session_;
  }

  // Runs `expression` in the page (awaiting a promise) and gives its value; as if from a click,
  // so that the page may open a window.
  json evaluate(const std::string& expression) {
    const std::string& session = page();
    json reply;
    try {
      reply = inspector_->call("Runtime.evaluate",
                               {{"expression", expression},
                                {"awaitPromise", true},
                                {"returnByValue", true},
                                {"userGesture", true}},
                               session, seconds(120));
    } catch (const standin::CdpError& e) {
      ADD_FAILURE() << expression << ": " << e.what() << "\n" << report().dump(1);
      return nullptr;
    }
    if (reply.contains("exceptionDetails")) {
      ADD_FAILURE() << expression << " threw: " << reply["exceptionDetails"].dump();
      return nullptr;
    }
    return reply["result"].value("value", json());
  }

  // The page's status line and percentage, once its script has mounted.
  std::string pageText(const char* selector) {
    json v = evaluate(std::string("document.querySelector('") + selector + "')?.textContent ?? ''");
    return v.is_string() ? v.get<std::string>() : "";
  }

  std::wstring folder_;
  test::HttpServer server_{test::HttpServer::Tls::On};
  milliseconds manifestDelay_{0};
  std::unique_ptr<test::Chromium> chromium_;
  Started program_;
  std::unique_ptr<standin::CdpClient> inspector_;
  std::string session_;
  bool checkFaults_ = true;
};

TEST_F(WebViewProgram, ShowsThePageOnItsFirstLoadWithTheWebViewSettingsItAskedFor) {
  launch();
  HWND window = waitShown();
  ASSERT_NE(window, nullptr);
  json r = waitReport([](const json& r) { return r.contains("completions"); });

  // Hidden until the first completed load, then shown in the normal state with the page.
  ASSERT_FALSE(r["completions"].empty());
  EXPECT_FALSE(r["completions"][0].value("windowVisible", true)) << r.dump(1);
  EXPECT_TRUE(r["completions"][0].value("success", false));
  EXPECT_FALSE(IsIconic(window));
  EXPECT_FALSE(IsZoomed(window));
  EXPECT_EQ(r["navigations"], json::array({"http://tessaril.localhost/"}));
  ASSERT_TRUE(waitUntil([&] { return pageText(".status") == "Prêt"; })) << pageText(".status");
  EXPECT_EQ(pageText(".progress-text"), "0% ");
  EXPECT_EQ(evaluate("document.querySelector('.progress-fill').style.width"), "0%");

  // The environment: its web data beside the roaming application data, named like the program's
  // file; SmartScreen's feature off; a single-threaded apartment.
  const json& environment = r["environment"];
  EXPECT_EQ(environment["userDataFolder"], test::narrow(appData() + L"\\tessaril_test.exe"));
  EXPECT_NE(GetFileAttributesW((appData() + L"\\tessaril_test.exe").c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(environment["AdditionalBrowserArguments"],
            "--disable-features=msSmartScreenProtection");
  EXPECT_EQ(environment["browserExecutableFolder"], nullptr);
  EXPECT_EQ(environment["apartment"], "STA");

  // The settings table; zoom and pinch zoom left as they are.
  const json& settings = r["settings"];
  for (const char* off :
       {"AreDefaultContextMenusEnabled", "AreDevToolsEnabled", "IsStatusBarEnabled",
        "AreBrowserAcceleratorKeysEnabled", "IsSwipeNavigationEnabled"}) {
    EXPECT_EQ(settings[off], false) << off;
  }
  for (const char* untouched : {"IsZoomControlEnabled", "IsPinchZoomEnabled"}) {
    EXPECT_EQ(settings[untouched], true) << untouched;
    for (const auto& put : r.value("settingsPut", json::array())) EXPECT_NE(put, untouched);
  }

  // The controller: opaque white, raw pixels, scale 1.0 and scale changes not followed, bounds
  // covering the client area, focus given when the window was shown.
  r = waitReport([](const json& r) { return !r["controller"]["moveFocus"].empty(); });
  const json& controller = r["controller"];
  EXPECT_EQ(controller["DefaultBackgroundColor"], json::array({255, 255, 255, 255}));
  EXPECT_EQ(controller["BoundsMode"], "raw-pixels");
  EXPECT_EQ(controller["RasterizationScale"], 1.0);
  EXPECT_EQ(controller["ShouldDetectMonitorScaleChanges"], false);
  EXPECT_EQ(controller["parentWindow"], reinterpret_cast<std::uintptr_t>(window));
  auto clientBounds = [&] {
    RECT client;
    GetClientRect(window, &client);
    return json::array({client.left, client.top, client.right, client.bottom});
  };
  ASSERT_FALSE(controller["bounds"].empty());
  EXPECT_EQ(controller["bounds"].back(), clientBounds());
  EXPECT_FALSE(controller["moveFocus"].empty());

  // Bounds follow a resize at once, in device pixels.
  SetWindowPos(window, nullptr, 0, 0, 801, 577, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  r = waitReport([&](const json& r) { return r["controller"]["bounds"].back() == clientBounds(); });
  EXPECT_EQ(r["controller"]["bounds"].back(), clientBounds());
  // The page learns its new size a moment later, as with the real runtime, whose renderer is
  // resized after put_Bounds returns.
  const std::string size = std::to_string(r["controller"]["bounds"].back()[2].get<int>()) + "x" +
                           std::to_string(r["controller"]["bounds"].back()[3].get<int>());
  std::string seen;
  for (auto until = std::chrono::steady_clock::now() + seconds(5);
       std::chrono::steady_clock::now() < until;) {
    if ((seen = evaluate("innerWidth + 'x' + innerHeight")) == size) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(seen, size);

  // Whenever the window gains the focus, the web view takes it.
  std::size_t moves = r["controller"]["moveFocus"].size();
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                               100, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  std::this_thread::sleep_for(milliseconds(200));
  SetForegroundWindow(window);
  r = waitReport([&](const json& r) { return r["controller"]["moveFocus"].size() > moves; });
  EXPECT_GT(r["controller"]["moveFocus"].size(), moves);
  DestroyWindow(other);
}

TEST_F(WebViewProgram, ServesThePageToChromiumAndNothingElse) {
  launch();
  ASSERT_NE(waitShown(), nullptr);
  json seen = evaluate(R"JS((async () => {
    const text = async (path) => { const r = await fetch(path); return [r.status, r.headers.get('content-type'), await r.text()]; };
    const root = await text('/'), index = await text('/index.html');
    const head = new DOMParser().parseFromString(root[2], 'text/html').head;
    const first = [...head.children].slice(0, 2).map(e => [e.tagName, e.getAttributeNames(), e.getAttribute('src')]);
    const module = document.querySelector('script[type=module]').getAttribute('src');
    const style = document.querySelector('link[rel=stylesheet]').getAttribute('href');
    const escapes = [];
    for (const path of ['/assets/..%2f..%2findex.html', '/assets/%2e%2e%5cindex.html', '/a%5c..%5c..%5cindex.html'])
      escapes.push((await text(path)).slice(0, 1).concat([(await text(path))[2].length]));
    let other = 'answered';
    try { await fetch('http://other.localhost/x'); } catch (e) { other = 'failed'; }
    return { root, index, first, script: await text(module), style: await text(style),
             missing: await text('/assets/missing-file.js'), escapes, other,
             moduleRan: document.querySelector('.status') !== null };
  })())JS");
  ASSERT_TRUE(seen.is_object()) << seen;
  EXPECT_EQ(seen["root"], seen["index"]);
  EXPECT_EQ(seen["root"][0], 200);
  EXPECT_EQ(seen["root"][1], "text/html; charset=utf-8");
  ASSERT_EQ(seen["first"].size(), 2u);
  for (const json& element : seen["first"]) {
    EXPECT_EQ(element[0], "SCRIPT");
    EXPECT_EQ(element[1], json::array({"src"}));
  }
  EXPECT_EQ(seen["script"][0], 200);
  EXPECT_EQ(seen["script"][1], "text/javascript; charset=utf-8");
  EXPECT_EQ(seen["style"][0], 200);
  EXPECT_EQ(seen["style"][1], "text/css; charset=utf-8");
  EXPECT_TRUE(seen["moduleRan"]);
  EXPECT_EQ(seen["missing"][0], 404);
  EXPECT_EQ(seen["missing"][2], "");
  for (const json& escape : seen["escapes"]) EXPECT_EQ(escape, json::array({404, 0}));
  EXPECT_EQ(seen["other"], "failed");

  // Every request to the page origin was answered by the shell; the other origin's never reached
  // it and went to the network (where nothing listens).
  json r = report();
  for (const json& request : r["requests"]) {
    std::string uri = request["uri"];
    EXPECT_TRUE(uri.starts_with("http://tessaril.localhost/")) << uri;
    EXPECT_EQ(request["answer"], "fulfilled") << request.dump();
  }
  EXPECT_EQ(r["filters"],
            json::array({{{"uri", "http://tessaril.localhost/*"}, {"context", "all"}}}));
}

TEST_F(WebViewProgram, KeepsThePageOnItsOriginWithItsOwnScriptsOnly) {
  launch();
  ASSERT_NE(waitShown(), nullptr);
  json seen = evaluate(R"JS((async () => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
    const policy = (await fetch('/')).headers.get('content-security-policy');
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true';
    document.head.append(inline);
    const foreign = document.createElement('script');
    foreign.src = 'http://other.localhost/x.js';
    await new Promise(done => { foreign.onerror = foreign.onload = done; document.head.append(foreign); });
    return { policy, inlineRan: window.__inlineRan === true, violations };
  })())JS");
  ASSERT_TRUE(seen.is_object()) << seen;
  EXPECT_EQ(seen["policy"],
            "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
  EXPECT_FALSE(seen["inlineRan"]);
  EXPECT_EQ(seen["violations"].size(), 2u) << seen;

  // A navigation away and a new window are both refused; the page stays as it was.
  evaluate("window.open('http://other.localhost/popup'); true");
  evaluate("location.href = 'http://other.localhost/away'; true");
  json r = waitReport([](const json& r) {
    return r.contains("navigationsCancelled") && r.contains("newWindowsRefused");
  });
  EXPECT_EQ(r["navigationsCancelled"], json::array({"http://other.localhost/away"}));
  EXPECT_EQ(r["newWindowsRefused"].size(), 1u);
  EXPECT_FALSE(r.contains("newWindowsOpened"));
  EXPECT_EQ(evaluate("location.href"), "http://tessaril.localhost/");
  EXPECT_EQ(pageText(".status"), "Prêt");
  // Files dropped from outside are not taken.
  EXPECT_EQ(r["controller"]["AllowExternalDrop"], false);
}

TEST_F(WebViewProgram, DropsBadMessagesAndKeepsTheBridgeWorking) {
  launch();
  ASSERT_NE(waitShown(), nullptr);
  // A call through the real bridge: a missing file verifies as false.
  const std::string call = "window.tessaril.App.VerifyFile('C:\\\\no\\\\such\\\\file.jar', '00')";
  ASSERT_EQ(evaluate(call), false);

  const char* bad[] = {
      "chrome.webview.postMessage(42)",
      "chrome.webview.postMessage({kind: 'call', id: 'x', method: 'App.UpdateMods', args: []})",
      "chrome.webview.postMessage('{not json')",
      "chrome.webview.postMessage('{\"kind\":\"call\",\"id\":1,\"method\":\"App.Nothing\"}')",
      "chrome.webview.postMessage('x'.repeat(17 * 1024 * 1024))",
      // A frame's messages are not the top document's (a frame of the page origin: the page
      // itself refuses to be framed).
      "new Promise(done => { const f = document.createElement('iframe'); f.src = '/frame-test';"
      " f.onload = () => { f.contentWindow.chrome.webview.postMessage(JSON.stringify({kind: 'call',"
      " id: 'f', method: 'App.UpdateMods', args: []})); done(true); }; document.body.append(f); })",
      // A script error in the page.
      "setTimeout(() => { throw new Error('page error'); }); true",
  };
  for (const char* message : bad) {
    SCOPED_TRACE(message);
    evaluate(message);
    EXPECT_EQ(evaluate(call), false);
    EXPECT_EQ(WaitForSingleObject(program_.process, 0), WAIT_TIMEOUT);
  }
  // Nothing started a run: the manifest was never asked for.
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/releases/manifest.json");
  json r = report();
  bool frameMessageSeen = false;
  for (const json& m : r["messages"]) frameMessageSeen = frameMessageSeen || !m["top"].get<bool>();
  EXPECT_TRUE(frameMessageSeen);
}

TEST_F(WebViewProgram, BrowserProcessGoneShowsTheErrorBoxThenEndsWithMinusOne) {
  manifestDelay_ = seconds(5);  // a run in progress when the browser goes
  launch();
  HWND window = waitShown();
  ASSERT_NE(window, nullptr);
  evaluate("document.querySelector('button').click(); true");
  ASSERT_TRUE(waitUntil([&] { return !server_.requests().empty(); }));
  auto browser = standin::CdpClient::connect(chromium_->port());
  browser->send("Browser.crash");

  HWND box = waitForWindow(program_.id, L"Error", L"#32770");
  ASSERT_NE(box, nullptr) << report().dump(1);
  EXPECT_EQ(narrow(boxText(box)),
            "The WebView2 process crashed and the application needs to be restarted.");
  EXPECT_EQ(GetWindow(box, GW_OWNER), window);
  pressButton(box, IDOK);
  EXPECT_EQ(finish(program_), std::optional<DWORD>(4294967295u)) << program_.output;
  EXPECT_EQ(report()["processFailed"], json::array({"browser-process-exited"}));
}

TEST_F(WebViewProgram, RendererGoneBeforeTheFirstLoadShowsTheWindowWithoutReloading) {
  launch({{"TESSARIL_STAND_IN_CRASH", "renderer-before-load"}});
  HWND window = waitShown();
  ASSERT_NE(window, nullptr);
  json r = waitReport([](const json& r) { return r.contains("processFailed"); });
  EXPECT_EQ(r["processFailed"], json::array({"render-process-exited"}));
  EXPECT_FALSE(r.contains("completions")) << "the load was not supposed to complete";
  EXPECT_TRUE(r["controller"]["visibilityCalls"].back().get<bool>());
  // No reload, no second navigation, and the process goes on until the window is closed.
  std::this_thread::sleep_for(seconds(1));
  r = report();
  EXPECT_FALSE(r.contains("reloads"));
  EXPECT_EQ(r["navigations"].size(), 1u);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(finish(program_), std::optional<DWORD>(0));
}

TEST_F(WebViewProgram, ClosingTheWindowDuringARunEndsTheProcess) {
  manifestDelay_ = seconds(20);  // the run waits on the manifest when the window closes
  launch();
  HWND window = waitShown();
  ASSERT_NE(window, nullptr);
  evaluate("document.querySelector('button').click(); true");
  ASSERT_TRUE(waitUntil([&] { return !server_.requests().empty(); }));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(finish(program_, seconds(10)), std::optional<DWORD>(0)) << program_.output;
}

TEST_F(WebViewProgram, AWebViewThatCannotBeMadeEndsWithStatusOneAndNoWindow) {
  for (const char* what :
       {"environment", "environment-sync", "controller", "settings", "settings6"}) {
    SCOPED_TRACE(what);
    DeleteFileW(reportPath().c_str());
    launch({{"TESSARIL_STAND_IN_FAIL", what}});
    bool seen = false;
    while (WaitForSingleObject(program_.process, 10) == WAIT_TIMEOUT) {
      seen = seen || anyVisibleWindow(program_.id);
    }
    EXPECT_FALSE(seen);
    EXPECT_EQ(finish(program_), std::optional<DWORD>(1)) << program_.output;
    json r = report();
    EXPECT_EQ(r.value("faults", json::array()), json::array()) << r.dump(1);
    program_ = Started{};
  }
  checkFaults_ = false;  // checked for each case above
}

}  // namespace
}  // namespace tessaril
