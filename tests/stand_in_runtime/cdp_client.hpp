// A client of the Chrome DevTools Protocol over a loopback WebSocket: the stand-in WebView2
// runtime drives a headless Chromium with it, and tests use it to look into the same browser.
// Commands are JSON objects sent with an id; replies and events arrive on a reader thread of the
// client's own. Plain C++ over the tests' support/socket.hpp, so it builds for Linux and Windows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "support/socket.hpp"
#include "websocket.hpp"

namespace tessaril::standin {

// A command the browser answered with an error, or a reply that never came.
class CdpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CdpClient {
 public:
  using json = nlohmann::json;
  // The reply to one command: its result, or the browser's error object.
  using Reply = std::function<void(const json& result, const json* error)>;
  // An event: its method, its parameters and the session it belongs to ("" for the browser's).
  using Event = std::function<void(const std::string& method, const json& params,
                                   const std::string& sessionId)>;

  // Connects to ws://127.0.0.1:<port><path> (path as in DevToolsActivePort's second line or
  // /json/version's webSocketDebuggerUrl). Throws when the browser cannot be reached.
  static std::unique_ptr<CdpClient> connect(int port, const std::string& path);
  // The same for the browser's own endpoint, found through http://127.0.0.1:<port>/json/version.
  static std::unique_ptr<CdpClient> connect(int port);
  ~CdpClient();
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;

  // Set before the first command; called on the reader thread, one at a time.
  void onEvent(Event handler);
  // Called once, on the reader thread, when the connection ends (the browser went away).
  void onClosed(std::function<void()> handler);

  // Sends a command; `done`, when given, gets its reply on the reader thread. False when the
  // connection is gone (done is then never called).
  bool send(const std::string& method, json params = json::object(),
            const std::string& sessionId = {}, Reply done = {});
  // Sends a command and waits for its result. Throws CdpError on an error reply, a closed
  // connection or no reply within `limit`. Never call it from the reader thread.
  json call(const std::string& method, json params = json::object(),
            const std::string& sessionId = {},
            std::chrono::milliseconds limit = std::chrono::seconds(30));

  bool connected() const;
  // Ends the connection and joins the reader thread. Not from the reader thread.
  void close();

 private:
  explicit CdpClient(test::sock::Socket socket);
  void readLoop();
  bool sendFrame(std::uint8_t opcode, std::string_view payload);
  void dispatch(const std::string& text);

  test::sock::Socket socket_;
  std::thread reader_;
  mutable std::mutex mutex_;  // guards the fields below and the socket's sending side
  std::mutex sendMutex_;
  std::map<long long, Reply> pending_;
  long long nextId_ = 1;
  bool open_ = true;
  Event onEvent_;
  std::function<void()> onClosed_;
  std::string leftover_;  // bytes read past the handshake's end
};

}  // namespace tessaril::standin
