// The shell host under a stand-in toolkit and web view: the start-up and its failures, the page
// origin, the bridge's delivery on the UI thread, when the window shows, and how the run ends.
#include "shell/host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/host_fixture.hpp"
#include "shell/messages.hpp"
#include "shell/stand_in_toolkit.hpp"

namespace tessaril::shell {
namespace {

using nlohmann::json;
using test::StandInToolkit;
using test::StandInWebView;

constexpr std::string_view kPageUrl = "http://tessaril.localhost/";

std::string call(std::string_view id, std::string_view method, json args = json::array()) {
  return json({{"kind", "call"}, {"id", id}, {"method", method}, {"args", args}}).dump();
}

// The message a delivery script hands to the page.
json delivered(const std::string& script) {
  const std::string head = "window.__tessarilReceive&&window.__tessarilReceive(";
  std::string literal = script.substr(head.size(), script.size() - head.size() - 2);
  return json::parse(json::parse(literal).get<std::string>());
}

// The host's run under a stand-in toolkit, which is never freed, as a real one: operation threads
// may outlive the test.
class ShellHost : public test::HostFixture<StandInWebView> {
 protected:
  void start(std::vector<BoundObject> objects = {}, StandInToolkit::Steps steps = {}) {
    toolkit_ = new StandInToolkit(std::move(steps));
    runOnUiThread(std::move(objects),
                  [toolkit = toolkit_](Settings s) { return runHost(std::move(s), *toolkit); });
    view_ = toolkit_->waitForWebView();
    ASSERT_NE(view_, nullptr);
    ASSERT_TRUE(view_->waitFor([](const auto& r) { return !r.navigations.empty(); }));
  }

  // As a page would: a new document, its bridge reporting ready, the load completing.
  void load() {
    view_->post([](WebViewEvents& e) {
      e.documentReplaced();
      e.webMessage(kPageUrl, R"({"kind":"ready"})");
      e.navigationCompleted();
    });
    ASSERT_TRUE(toolkit_->waitFor([](const auto& r) { return r.shows > 0; }));
  }

  void closeWindow() override { toolkit_->close(); }

  StandInToolkit* toolkit_ = nullptr;
};

TEST_F(ShellHost, ServesThePageOriginOnly) {
  start();
  Response page, asset, missing, elsewhere;
  onUi([&](WebViewEvents& e) {
    page = e.resourceRequest("GET", "http://tessaril.localhost/");
    asset = e.resourceRequest("GET", "http://tessaril.localhost/assets/app.js");
    missing = e.resourceRequest("GET", "http://tessaril.localhost/assets/gone.js");
    elsewhere = e.resourceRequest("GET", "http://example.com/assets/app.js");
  });
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_TRUE(std::string_view(page.body).starts_with(
      "<!doctype html><html><head><script src=\"/__tessaril/channel.js\"></script>"))
      << page.body;
  EXPECT_EQ(asset.status, 200);
  EXPECT_EQ(asset.contentType, "text/javascript; charset=utf-8");
  EXPECT_EQ(asset.body, "export {};");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(elsewhere.status, 404);
}

TEST_F(ShellHost, DeliversAnswersAndEventsFromOtherThreadsOnTheUiThreadInOrder) {
  constexpr int kEvents = 200;
  start({{"App", {{"Run", Method::of([this] {
                     // Events from this operation's thread and from threads of its own.
                     auto ctx = context();
                     for (int i = 0; i < kEvents / 2; ++i) {
                       ctx->emitEvent("update-progress",
                                      std::string("[").append(std::to_string(i)).append("]"));
                     }
                     std::thread([ctx] {
                       for (int i = kEvents / 2; i < kEvents; ++i) {
                         ctx->emitEvent("update-progress",
                                        std::string("[").append(std::to_string(i)).append("]"));
                       }
                     }).join();
                     return std::string("done");
                   })}}}});
  ASSERT_TRUE(test::eventually([&] { return context() != nullptr; }));
  load();
  view_->post([](WebViewEvents& e) { e.webMessage(kPageUrl, call("7", "App.Run")); });
  ASSERT_TRUE(view_->waitFor([](const auto& r) { return r.scripts.size() >= kEvents + 1; }));
  auto r = view_->snapshot();
  ASSERT_EQ(r.scripts.size(), static_cast<size_t>(kEvents + 1));
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(delivered(r.scripts[i]),
              json({{"kind", "event"}, {"name", "update-progress"}, {"data", {i}}}));
  }
  EXPECT_EQ(delivered(r.scripts[kEvents]),
            json({{"kind", "answer"}, {"id", "7"}, {"result", "done"}}));
  for (auto id : r.scriptThreads) EXPECT_EQ(id, uiThread_);
}

TEST_F(ShellHost, DropsMessagesOfOtherOriginsAndRejectsBadCallsAsOnLinux) {
  std::atomic<int> runs{0};
  start({{"App", {{"Count", Method::of([&runs] {
                     ++runs;
                     return std::string("counted");
                   })}}}});
  load();
  view_->post([](WebViewEvents& e) {
    e.webMessage("https://example.com/", call("1", "App.Count"));
    e.webMessage("http://tessaril.localhost.example.com/", call("2", "App.Count"));
    e.webMessage(kPageUrl, std::nullopt);  // not a text
    e.webMessage(kPageUrl, "{not json");
    e.webMessage(kPageUrl, std::string(kMaxMessageBytes + 1, ' '));
    e.webMessage(kPageUrl, call("3", "App.Count", {1}));
    e.webMessage(kPageUrl, call("4", "App.Count"));
  });
  ASSERT_TRUE(view_->waitFor([](const auto& r) { return r.scripts.size() >= 2; }));
  // Let anything that was wrongly let through arrive too.
  onUi([](WebViewEvents&) {});
  auto r = view_->snapshot();
  ASSERT_EQ(r.scripts.size(), 2u);
  // Each call is answered from a task of its own: the two answers may come in either order.
  json first = delivered(r.scripts[0]), second = delivered(r.scripts[1]);
  if (first["id"] == "4") std::swap(first, second);
  EXPECT_EQ(first, json({{"kind", "answer"},
                         {"id", "3"},
                         {"error",
                          "error parsing arguments: received 1 arguments to method 'App.Count', "
                          "expected 0"}}));
  EXPECT_EQ(second, json({{"kind", "answer"}, {"id", "4"}, {"result", "counted"}}));
  EXPECT_EQ(runs.load(), 1);
}

// The origin is the toolkit's: a custom scheme (as under WebKitGTK) is kept to itself the same way.
TEST_F(ShellHost, KeepsRequestsNavigationsAndMessagesToTheToolkitsOrigin) {
  StandInToolkit::Steps steps;
  steps.origin = "tessaril://tessaril.localhost";
  start({{"App", {{"Count", Method::of([] { return std::string("counted"); })}}}}, steps);
  EXPECT_EQ(view_->snapshot().navigations,
            std::vector<std::string>{"tessaril://tessaril.localhost/"});
  struct Case {
    std::string uri;
    int status;    // of a request
    bool allowed;  // as a navigation
  };
  const Case cases[] = {
      {"tessaril://tessaril.localhost/", 200, true},
      {"tessaril://tessaril.localhost", 200, true},
      {"tessaril://tessaril.localhost/assets/app.js?v=1#x", 200, true},
      {"tessaril://tessaril.localhost/assets/gone.js", 404, true},
      {"http://tessaril.localhost/", 404, false},
      {"tessaril://tessaril.localhost.example.com/", 404, false},
      {"tessaril://tessaril.localhost:8080/", 404, false},
      {"about:blank", 404, false},
  };
  onUi([&](WebViewEvents& e) {
    for (const Case& c : cases) {
      EXPECT_EQ(e.resourceRequest("GET", c.uri).status, c.status) << c.uri;
      EXPECT_EQ(e.navigationAllowed(c.uri), c.allowed) << c.uri;
    }
    e.documentReplaced();
    e.webMessage("tessaril://tessaril.localhost/", R"({"kind":"ready"})");
    e.webMessage("http://tessaril.localhost/", call("1", "App.Count"));
    e.webMessage("tessaril://tessaril.localhost/index.html", call("2", "App.Count"));
  });
  ASSERT_TRUE(view_->waitFor([](const auto& r) { return !r.scripts.empty(); }));
  onUi([](WebViewEvents&) {});
  auto r = view_->snapshot();
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_EQ(delivered(r.scripts[0])["id"], "2");
}

TEST_F(ShellHost, ShowsTheWindowOnceTheFirstLoadHasCompleted) {
  start();
  // A document and its bridge are not enough: the load has to complete.
  onUi([](WebViewEvents& e) {
    e.documentReplaced();
    e.webMessage(kPageUrl, R"({"kind":"ready"})");
  });
  EXPECT_EQ(toolkit_->snapshot().shows, 0);
  load();
  // Shown once: later loads, and a renderer that ends, leave the window as it is.
  onUi([](WebViewEvents& e) {
    e.navigationCompleted();
    e.renderProcessExited();
  });
  EXPECT_EQ(toolkit_->snapshot().shows, 1);
  EXPECT_EQ(view_->snapshot().navigations.size(), 1u);
}

TEST_F(ShellHost, AnEndedRendererShowsTheWindowWithoutReloading) {
  start();
  view_->post([](WebViewEvents& e) { e.renderProcessExited(); });
  ASSERT_TRUE(toolkit_->waitFor([](const auto& r) { return r.shows == 1; }));
  auto r = view_->snapshot();
  EXPECT_TRUE(r.madeVisible);
  EXPECT_EQ(r.navigations.size(), 1u);
}

TEST_F(ShellHost, AnEndedBrowserProcessShowsTheErrorBoxFromTheLoopThenEndsWithMinusOne) {
  start();
  load();
  onUi([](WebViewEvents& e) { e.browserProcessExited(); });
  ASSERT_TRUE(toolkit_->waitFor([](const auto& r) { return r.endStatus.has_value(); }));
  auto r = toolkit_->snapshot();
  EXPECT_EQ(r.boxes, (std::vector<std::pair<std::string, std::string>>{
                         {"Error",
                          "The WebView2 process crashed and the application needs to be "
                          "restarted."}}));
  EXPECT_EQ(r.endStatus, -1);
  ui_.detach();  // the process would have ended there
}

// Each way the start-up can fail: either the run returns the error, or the process ends with
// status 1 and says why, and in both cases nothing after the failing step was done.
TEST(ShellHostStartUp, EachFailureEndsTheRunOrTheProcessBeforeAnythingLater) {
  const EmbeddedFile noIndex[] = {{"assets/app.js", "export {};"}};
  struct Case {
    const char* name;
    std::function<void(Settings&, StandInToolkit::Steps&)> arrange;
    std::optional<std::string> returned;  // the run's error, or
    std::string said;                     // what the process said as it ended with status 1
    std::vector<std::string> calls;
  };
  const std::vector<std::string> allSteps = {"prepare", "open", "makeWindow", "makeWebView"};
  const Case cases[] = {
      {"preparation",
       [](Settings&, auto& t) { t.prepare = Error("no DPI awareness"); },
       "no DPI awareness",
       "",
       {"prepare"}},
      {"the settings' runtime check, which replaces the toolkit's",
       [](Settings& s, auto&) { s.runtimeCheck = [] { return Status(Error("too old")); }; },
       "too old",
       "",
       {"prepare"}},
      {"the toolkit's runtime check",
       [](Settings& s, auto& t) {
         s.runtimeCheck = nullptr;
         t.checkRuntime = Error("no runtime");
       },
       "no runtime",
       "",
       {"prepare", "checkRuntime"}},
      {"bound objects",
       [](Settings& s, auto&) {
         s.boundObjects.push_back({"not a name", {}});
       },
       std::nullopt,
       "cannot bind object 'not a name': not a usable name",
       {"prepare"}},
      {"page files",
       [&](Settings& s, auto&) { s.pageFiles = noIndex; },
       std::nullopt,
       "the page files hold no index.html",
       {"prepare"}},
      {"display",
       [](Settings&, auto& t) { t.open = Error("cannot open the display"); },
       "cannot open the display",
       "",
       {"prepare", "open"}},
      {"window",
       [](Settings&, auto& t) { t.makeWindow = Error("cannot create the window: denied"); },
       std::nullopt,
       "cannot create the window: denied",
       {"prepare", "open", "makeWindow"}},
      {"web view", [](Settings&, auto& t) { t.webViewFails = "the stand-in refused"; },
       std::nullopt, "cannot create the web view: the stand-in refused", allSteps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = test::testSettings();
    StandInToolkit::Steps steps;
    c.arrange(settings, steps);
    auto* toolkit = new StandInToolkit(steps);  // never freed, as a real one
    auto returned = std::make_shared<std::promise<Status>>();
    auto result = returned->get_future();
    ::testing::internal::CaptureStderr();
    std::thread([settings, toolkit, returned]() mutable {
      returned->set_value(runHost(std::move(settings), *toolkit));
    }).detach();  // parked for good when the process "ends"
    const bool ended =
        c.returned ? result.wait_for(std::chrono::seconds(60)) == std::future_status::ready
                   : toolkit->waitFor([](const auto& r) { return r.endStatus.has_value(); });
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    auto r = toolkit->snapshot();
    if (c.returned) {
      Status status = result.get();
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text(), *c.returned);
      EXPECT_FALSE(r.endStatus);
    } else {
      EXPECT_EQ(r.endStatus, 1);
      EXPECT_EQ(said, "tessaril shell: " + c.said + "\n");
    }
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.shows, 0);
    EXPECT_FALSE(r.loopEnded);
  }
}

}  // namespace
}  // namespace tessaril::shell
