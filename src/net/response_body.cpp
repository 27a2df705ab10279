// The response body: held as received between reads, up to a cap beyond which the transfer
// pauses; read pull-style, gunzipped when the response says gzip; and the end of each request,
// whose connection goes back to the pool.
#include <algorithm>
#include <cstring>

#include "net/transfer.hpp"

namespace tessaril::net {
namespace {

// Body bytes as received (still compressed, for a gzip body) held between reads; beyond it the
// transfer pauses until the reader catches up, so memory does not grow with the body. Large
// enough that a fast loopback or LAN transfer is not paused and resumed for every few blocks.
constexpr std::size_t kBufferCap = 512 * 1024;

}  // namespace

size_t Response::Impl::onWrite(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Impl*>(self);
  std::size_t len = size * n;
  if (t->discard) {
    t->discarded += len;
    return len;
  }
  if (t->available() > 0 && t->available() + len > kBufferCap) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->off > 0) {
    t->buf.erase(t->buf.begin(), t->buf.begin() + static_cast<std::ptrdiff_t>(t->off));
    t->off = 0;
  }
  t->buf.insert(t->buf.end(), data, data + len);
  return len;
}

void Response::Impl::resume() {
  if (!paused) return;
  paused = false;
  curl_easy_pause(session->easy, CURLPAUSE_CONT);
}

Error Response::Impl::bodyError() const {
  // Content-Length not reached, or a chunked body that stops before its last chunk.
  if (result == CURLE_PARTIAL_FILE) return Error("unexpected EOF");
  return curlCause();
}

void Response::Impl::endRequest() {
  if (session) session->detach();
  curl_slist_free_all(headerList);
  headerList = userAgent = nullptr;
}

void Response::Impl::release() {
  endRequest();
  if (!session) return;
  // libcurl can keep a failed transfer's state in its handle: 7.88 keeps the receive buffer after
  // a failed name lookup, then refuses CURLOPT_BUFFERSIZE on that handle, and the next request
  // would fail. So only a handle whose last transfer completed is used again.
  if (!(done && result == CURLE_OK) && !session->renewEasy()) {
    session.reset();
    return;
  }
  // Nothing is read from it any more: read() returns the end or the error from here on.
  buf.clear();
  off = 0;
  session->bodyBuffer.swap(buf);
  SessionPool::process().give(std::move(session));
}

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::statusCode() const noexcept {
  return impl_ ? impl_->status : 0;
}

const std::string& Response::statusText() const noexcept {
  static const std::string empty;
  return impl_ ? impl_->statusText : empty;
}

const std::string& Response::protocol() const noexcept {
  static const std::string empty;
  return impl_ ? impl_->protocol : empty;
}

std::string Response::header(std::string_view name) const {
  return impl_ ? impl_->header(name) : std::string();
}

void Response::close() noexcept {
  if (!impl_) return;
  impl_->closed = true;
  impl_->release();
}

Result<std::size_t> Response::read(std::span<std::byte> out) {
  if (!impl_ || impl_->closed) return Error("read on closed response body");
  Impl& t = *impl_;
  if (t.readError) return *t.readError;
  if (t.eof || out.empty()) return std::size_t{0};
  auto fail = [&](Error e) -> Result<std::size_t> {
    t.readError = e;
    t.release();
    return e;
  };
  for (;;) {
    if (Clock::now() >= t.deadline) return fail(t.timedOut(Impl::Phase::Body));
    auto held = std::as_bytes(std::span(t.buf)).subspan(t.off);
    if (t.gunzip) {
      // Called even with nothing held: output that did not fit last time comes out first.
      auto step = t.gunzip->decode(held, out);
      if (!step) return fail(std::move(step).error());
      t.off += step->consumed;
      if (step->produced > 0) return step->produced;
    } else if (!held.empty()) {
      std::size_t n = std::min(out.size(), held.size());
      std::memcpy(out.data(), held.data(), n);
      t.off += n;
      return n;
    }
    if (!t.done) {
      t.resume();
      if (auto st = t.pump([&] { return t.available() > 0; }, Impl::Phase::Body); !st)
        return fail(st.error());
      continue;
    }
    if (t.result != CURLE_OK) return fail(t.bodyError());
    // The transfer ended cleanly, but a gzip member that has begun must also end.
    if (t.gunzip && !t.gunzip->atMemberBoundary()) return fail(Error("unexpected EOF"));
    t.eof = true;
    // The connection goes back to the pool now rather than when the caller closes.
    t.release();
    return std::size_t{0};
  }
}

}  // namespace tessaril::net
