// Helpers for the synchronisation tests: a scripted HTTP/1.1 server on 127.0.0.1 whose handler
// writes whatever bytes it likes (stalls, bodies cut short, redirect chains), a file server built
// on it, a shell context that records events, and small file and byte utilities.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "shell/context.hpp"
#include "support/raw_server.hpp"

namespace tessaril::synctest {

// One connection of a ScriptServer and the request read from it.
class Exchange {
 public:
  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  // The request's header block, lines as received.
  const std::string& head() const { return head_; }

  // Sends bytes; false once the peer has gone or the server is stopping.
  bool send(std::string_view bytes) { return conn_.write(bytes); }
  // A whole response with Content-Length and "Connection: close".
  bool respond(int code, std::string_view reason, std::string_view body,
               std::string_view extraHeaders = {});
  // Waits, waking early when the server stops; false if it did.
  bool pause(std::chrono::milliseconds duration) { return !conn_.wait(duration); }

 private:
  friend class ScriptServer;
  Exchange(test::RawConnection& conn, std::string head);
  test::RawConnection& conn_;
  std::string method_, target_, head_;
};

// A raw server whose handler sees the request already parsed: one request per connection.
class ScriptServer {
 public:
  using Handler = std::function<void(Exchange&)>;
  explicit ScriptServer(Handler handler);

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  // Requests received so far.
  int requests() const { return requests_.load(); }
  // Cuts every open connection and waits for the handlers.
  void stop() { raw_.reset(); }

 private:
  Handler handler_;
  std::atomic<int> requests_{0};
  std::unique_ptr<test::RawServer> raw_;
  int port_ = 0;
};

// Serves fixed responses by path; anything else is 404. Thread-safe; entries may change while
// it runs. Counts the requests for each path.
class FileServer {
 public:
  struct Entry {
    int code = 200;
    std::string reason = "OK";
    std::string body;
    std::string extraHeaders;
  };
  FileServer();
  void put(const std::string& path, std::string body, int code = 200, std::string reason = "OK",
           std::string extraHeaders = {});
  int hits(const std::string& path) const;
  std::string url(std::string_view path) const { return server_->url(path); }
  ScriptServer& server() { return *server_; }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, int> hits_;
  std::unique_ptr<ScriptServer> server_;
};

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // null value: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A shell context that keeps every event it is handed.
class RecordingContext final : public shell::Context {
 public:
  struct Event {
    std::string name;
    std::string dataJson;
  };
  void emitEvent(std::string_view name, std::string_view dataJson) override;
  std::vector<Event> events() const;
  // The events as (progress, status) pairs, checking that each is an "update-progress" with one
  // {"progress", "status"} argument.
  std::vector<std::pair<long long, std::string>> progress() const;

  // Called on the emitting thread as each event arrives, before it is recorded.
  std::function<void(std::string_view name, std::string_view dataJson)> onEvent;

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// Bytes and files.
std::string sha256Hex(std::string_view data);  // computed with OpenSSL directly
std::string upper(std::string s);
std::string patternBytes(std::size_t size, unsigned seed = 1);
void writeFile(const std::string& path, std::string_view content);
std::string readFile(const std::string& path);  // throws if missing
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> listDir(const std::string& path);

// A config aimed at a plain HTTP manifest URL with short time-outs.
AppConfig testConfig(std::string manifestUrl,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace tessaril::synctest

namespace tessaril {
// Reaches App's private routines for the tests.
struct AppTestAccess {
  static void emitProgress(App& app, std::int64_t progress, const std::string& status) {
    app.emitProgress(progress, status);
  }
};
}  // namespace tessaril
