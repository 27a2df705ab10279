// The stand-in runtime's browser: one page of a headless Chromium, driven over the DevTools
// protocol. It turns the protocol's events into the few facts the web view raises as WebView2
// events (a request to answer, a document committed, a load finished, a message from a page, a
// renderer or the browser gone), each delivered on the UI thread through the runtime's queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cdp_client.hpp"

namespace tessaril::standin {

using json = nlohmann::json;

class BrowserEvents {
 public:
  virtual ~BrowserEvents() = default;
  // Fetch.requestPaused's parameters: a request matching one of the filters.
  virtual void requestPaused(const json& params) = 0;
  // The top document committed (`frame` as Page.frameNavigated gives it).
  virtual void documentCommitted(const json& frame) = 0;
  // The top document's response status, once known.
  virtual void documentStatus(int status) = 0;
  virtual void loadFinished() = 0;
  // A message posted through chrome.webview.postMessage: its JSON text, and whether the top
  // document of the page sent it (frames raise their messages elsewhere).
  virtual void webMessage(const std::string& json, bool topDocument, const std::string& origin) = 0;
  // The page asked for a new window (window.open, a link with a target): it exists, paused
  // before running anything, until keepWindow or closeWindow.
  virtual void windowOpened(const std::string& targetId, const std::string& sessionId,
                            const std::string& url) = 0;
  virtual void rendererCrashed() = 0;
  virtual void browserExited() = 0;
};

// A PNG image of the page, as the screencast sends it.
using FrameSink = std::function<void(const std::vector<std::uint8_t>& png)>;

class Browser {
 public:
  // Connects to Chromium's DevTools endpoint on 127.0.0.1; throws when it cannot.
  explicit Browser(int port);
  ~Browser();

  // Opens the page every call below works on; blocking (not on the UI thread). Events go to
  // `events` through the runtime's queue, frames to `frames` on the protocol's reader thread.
  void openPage(BrowserEvents& events, FrameSink frames);

  using Done = std::function<void(const json& result, const json* error)>;  // on the UI thread
  void command(const std::string& method, json params, Done done = {});
  // A command whose reply is not waited for by anyone.
  void send(const std::string& method, json params = json::object());

  // ExecuteScript's result: the JSON text of the value, "null" for whatever JSON cannot hold.
  void evaluate(const std::string& script, std::function<void(std::string json)> done);

  const std::string& targetId() const noexcept { return targetId_; }
  void keepWindow(const std::string& sessionId);
  void closeWindow(const std::string& sessionId, const std::string& targetId);
  bool connected() const;

 private:
  void event(const std::string& method, const json& params, const std::string& session);
  void settle();

  std::unique_ptr<CdpClient> client_;
  std::string targetId_;
  std::string sessionId_;
  std::string binding_;
  BrowserEvents* events_ = nullptr;
  FrameSink frames_;
  std::mutex mutex_;
  // Execution contexts of the page: id -> (frame id, default context of its frame, origin).
  struct Context {
    std::string frameId;
    bool isDefault = false;
    std::string origin;
  };
  std::map<long long, Context> contexts_;
  std::string mainDocumentRequest_;
  std::string lastWindowOpen_;  // the network id of the top document's current request

  // The screencast may drop the frame that follows one still unacknowledged, and sends nothing
  // more while the page does not change: so once frames stop, the page is captured once more,
  // or the window could keep showing a bar halfway through its last step.
  std::mutex settleMutex_;
  std::condition_variable settleCv_;
  std::chrono::steady_clock::time_point lastFrame_;
  std::string lastFrameData_;
  bool captureDue_ = false;
  bool stopping_ = false;
  std::thread settler_;
};

}  // namespace tessaril::standin
