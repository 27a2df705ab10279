#include "net/pool.hpp"

#include <algorithm>
#include <mutex>

#include "net/backend.hpp"

namespace tessaril::net {

Result<std::unique_ptr<Session>> Session::open(const OptionResults* standIn) {
  initCurl();
  auto s = std::make_unique<Session>();
  s->multi = curl_multi_init();
  s->easy = curl_easy_init();
  if (!s->multi || !s->easy) return Error("libcurl could not make a transfer handle");
  if (auto st = setMultiOption(s->multi, CURLMOPT_MAXCONNECTS, "CURLMOPT_MAXCONNECTS",
                               kMaxConnectionsPerSession, standIn);
      !st)
    return st.error();
  return s;
}

Session::~Session() {
  detach();
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
}

void Session::detach() {
  if (attached) {
    curl_multi_remove_handle(multi, easy);
    attached = false;
  }
}

bool Session::renewEasy() {
  detach();
  CURL* fresh = curl_easy_init();
  if (!fresh) return false;
  curl_easy_cleanup(easy);
  easy = fresh;
  return true;
}

Result<std::unique_ptr<Session>> SessionPool::take(const std::string& trustKey) {
  std::vector<std::unique_ptr<Session>> stale;
  std::unique_ptr<Session> found;
  {
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    auto firstFresh = std::find_if(idle_.begin(), idle_.end(),
                                   [&](const auto& s) { return now - s->idleSince < kMaxIdle; });
    std::move(idle_.begin(), firstFresh, std::back_inserter(stale));
    idle_.erase(idle_.begin(), firstFresh);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->trustKey == trustKey) {
        found = std::move(*it);
        idle_.erase(std::next(it).base());
        break;
      }
    }
  }
  // Closing connections may take a moment (TLS close notifications): outside the lock.
  stale.clear();
  if (found) return found;
  auto fresh = Session::open();
  if (!fresh) return fresh.error();
  (*fresh)->trustKey = trustKey;
  return fresh;
}

void SessionPool::give(std::unique_ptr<Session> session) {
  session->detach();
  curl_easy_reset(session->easy);
  session->idleSince = std::chrono::steady_clock::now();
  std::unique_ptr<Session> evicted;
  {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(session));
    if (idle_.size() > static_cast<std::size_t>(kMaxIdleSessions)) {
      evicted = std::move(idle_.front());
      idle_.erase(idle_.begin());
    }
  }
}

SessionPool& SessionPool::process() {
  // Never destroyed: responses may still be closed while static objects are torn down.
  static SessionPool* pool = new SessionPool;
  return *pool;
}

}  // namespace tessaril::net
