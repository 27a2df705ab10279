#include "shell/host.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shell/bridge.hpp"
#include "shell/dispatch_queue.hpp"
#include "shell/page_server.hpp"
#include "sys/detached_thread.hpp"

namespace tessaril::shell {

namespace {

class Host final : public WebViewEvents {
 public:
  Host(Settings settings, Toolkit& toolkit)
      : settings_(std::move(settings)), toolkit_(toolkit), origin_(toolkit.pageOrigin()) {}

  Status run() {
    if (Status prepared = toolkit_.prepare(); !prepared) return prepared;
    settings_ = withDefaults(std::move(settings_));
    // The web engine check comes before anything is shown; a caller may put its own in its place.
    Status checked = settings_.runtimeCheck ? settings_.runtimeCheck() : toolkit_.checkRuntime();
    if (!checked) return checked;
    Result<Bindings> bindings = Bindings::create(settings_.boundObjects);
    if (!bindings) endProcess(1, bindings.error().text());
    Result<PageServer> server =
        PageServer::create(settings_.pageFiles, channelScript(), bridgeScript(*bindings));
    if (!server) endProcess(1, server.error().text());
    server_.emplace(std::move(*server));

    if (Status opened = toolkit_.open(); !opened) return opened;
    if (Status made = toolkit_.makeWindow(settings_); !made) endProcess(1, made.error().text());
    queue_ = std::make_shared<DispatchQueue>(
        [this] { toolkit_.later([this] { queue_->runPending(); }); });
    bridge_ = Bridge::create(std::move(*bindings), queue_, [this](const std::string& script) {
      if (ready_) view_->executeScript(script);
    });
    Result<std::unique_ptr<WebView>> view = toolkit_.makeWebView(*this);
    if (!view) endProcess(1, view.error().text());
    view_ = std::move(*view);

    toolkit_.runLoop();
    // Operations may still be running: the caller ends the process without waiting for them.
    return {};
  }

  // WebViewEvents.
  void webViewReady() override {
    ready_ = true;
    toolkit_.webViewReady();
    view_->navigate(origin_ + "/");
    if (settings_.startupHook) {
      std::function<void()> run = [hook = settings_.startupHook, context = bridge_->context()] {
        hook(context);
      };
      if (!sys::startDetached(std::move(run))) run();
    }
  }
  void webViewFailed(const std::string& why) override {
    endProcess(1, std::string(kWebViewFailed) + ": " + why);
  }
  void documentReplaced() override { bridge_->pageReplaced(); }
  void navigationCompleted() override { show(); }
  void webMessage(std::string_view sourceUri, std::optional<std::string> text) override {
    if (auto accepted = acceptMessage(origin_, sourceUri, std::move(text))) {
      bridge_->receive(*accepted);
    }
  }
  Response resourceRequest(std::string_view method, std::string_view uri) override {
    std::optional<std::string_view> path = pagePath(origin_, uri);
    if (!path) return {404, {}, {}};
    return server_->serve(method, *path);
  }
  // The page stays on its origin: a link or a script that leaves it is refused.
  bool navigationAllowed(std::string_view uri) override {
    return pagePath(origin_, uri).has_value();
  }
  void browserProcessExited() override {
    // The box is shown from the event loop: a modal loop inside the web view's event handler
    // would hold back every other event while it runs.
    toolkit_.later([this] {
      toolkit_.errorBox(kBrowserCrashedTitle, kBrowserCrashedText);
      endProcess(-1, "the web view's browser process ended");
    });
  }
  void renderProcessExited() override {
    diagnose("a render process of the web view ended");
    bridge_->pageReplaced();
    if (ready_) view_->makeVisible();
    show();
  }

 private:
  [[noreturn]] void endProcess(int status, std::string_view why) {
    diagnose(why);
    std::fflush(nullptr);
    toolkit_.endProcess(status);
    std::_Exit(status);  // not reached: the toolkit's end does not return
  }

  // Shown once, when the first load has completed: a later load leaves the window as it is.
  void show() {
    if (shown_) return;
    shown_ = true;
    toolkit_.showWindow();
  }

  Settings settings_;
  Toolkit& toolkit_;
  std::string origin_;
  std::optional<PageServer> server_;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<WebView> view_;
  bool ready_ = false;
  bool shown_ = false;
};

}  // namespace

std::optional<std::string> acceptMessage(std::string_view origin, std::string_view sourceUri,
                                         std::optional<std::string> text) {
  if (!text || !pagePath(origin, sourceUri)) return std::nullopt;
  return text;
}

Status runHost(Settings settings, Toolkit& toolkit) {
  // Made once, never freed: operation threads may still refer to the bridge when the process ends.
  auto* host = new Host(std::move(settings), toolkit);
  return host->run();
}

}  // namespace tessaril::shell
