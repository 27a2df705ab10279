// The process-wide pool of kept-alive connections.
//
// A curl connection cache must not be used by two threads at once (and curl's share interface
// does not make connection sharing thread-safe), so the pool holds sessions: a multi handle with
// its own connection cache and one easy handle. A request takes a session for its whole redirect
// chain and body, and gives it back when the body is closed; the next request takes the session
// given back last, which holds the connection it most likely wants. Sessions are kept apart by
// their trust configuration (the extra root), so a connection verified with one set of roots is
// never reused under another.
//
// Limits: at most kMaxIdleSessions idle sessions of at most kMaxConnectionsPerSession
// connections each (so at most 100 idle connections), and a session unused for kMaxIdle is
// closed at the next take; curl itself refuses to reuse a connection idle for longer.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "net/curl_options.hpp"

namespace tessaril::net {

inline constexpr std::chrono::seconds kMaxIdle{90};

inline constexpr int kMaxIdleSessions = 10;
inline constexpr long kMaxConnectionsPerSession = 10;

struct Session {
  // A multi handle with one easy handle, or why libcurl could not make them.
  static Result<std::unique_ptr<Session>> open(const OptionResults* standIn = nullptr);
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool attached = false;  // easy is added to multi
  std::string trustKey;
  std::chrono::steady_clock::time_point idleSince;
  // The body buffer of the requests served, handed from one to the next so that each does not
  // grow one from empty again.
  std::vector<char> bodyBuffer;

  // Removes the easy handle from the multi handle if it is there: a finished transfer leaves its
  // connection in the cache, an unfinished one closes it.
  void detach();
  // Replaces the easy handle by a new one (the connections stay: the cache is the multi
  // handle's); false when libcurl cannot make one.
  bool renewEasy();
};

class SessionPool {
 public:
  // The session given back last with this trust key, or a new one.
  Result<std::unique_ptr<Session>> take(const std::string& trustKey);
  // Keeps the session for reuse, or closes it when the pool is full.
  void give(std::unique_ptr<Session> session);

  // The pool of this process.
  static SessionPool& process();

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Session>> idle_;  // oldest first
};

}  // namespace tessaril::net
