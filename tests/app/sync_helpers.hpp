// Helpers for the synchronisation tests: a scripted HTTP/1.1 server on 127.0.0.1 whose handler
// writes whatever bytes it likes (stalls, bodies cut short, redirect chains), a file server built
// on it, a temporary folder, a shell context that records events, and small byte utilities.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "shell/context.hpp"

namespace tessaril::synctest {

// One accepted connection and the first request read from it.
class Exchange {
 public:
  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  // The request's header block, lines as received.
  const std::string& head() const { return head_; }

  // Sends bytes; false once the peer has gone or the server is stopping.
  bool send(std::string_view bytes);
  // A whole response with Content-Length and "Connection: close".
  bool respond(int code, std::string_view reason, std::string_view body,
               std::string_view extraHeaders = {});
  // Waits, waking early when the server stops; false if it did.
  bool pause(std::chrono::milliseconds duration);

 private:
  friend class ScriptServer;
  int fd_ = -1;
  std::string method_, target_, head_;
  class ScriptServer* server_ = nullptr;
};

class ScriptServer {
 public:
  using Handler = std::function<void(Exchange&)>;
  explicit ScriptServer(Handler handler);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  // Requests received so far.
  int requests() const { return requests_.load(); }
  // Stops accepting, cuts every open connection and waits for the handlers.
  void stop();

 private:
  friend class Exchange;
  void acceptLoop();
  void serve(int fd);
  bool waitStop(std::chrono::milliseconds duration);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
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

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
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
std::string gzipStored(std::string_view data);  // a valid gzip stream of stored blocks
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
