// The polling loop that drives a transfer until the caller has what it waits for, within the
// whole-request deadline and the TLS handshake's own limit; and the causes it reports.
#include <algorithm>
#include <string>

#include "net/transfer.hpp"

namespace tessaril::net {
namespace {

std::string durationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace

thread_local Response::Impl* Response::Impl::performing = nullptr;

Error Response::Impl::timedOut(Phase phase) const {
  std::string cause = "request timed out after " + durationText(timeout);
  return Error(cause + (phase == Phase::Headers
                            ? " (Client.Timeout exceeded while awaiting headers)"
                            : " (Client.Timeout or cancellation while reading body)"));
}

void Response::Impl::collect() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(session->multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == session->easy) {
      done = true;
      result = msg->data.result;
    }
  }
}

Status Response::Impl::checkHandshake(Clock::time_point now) {
  if (!handshakeStarted || handshakeDone) return {};
  curl_off_t appconnect = 0;
  if (curl_easy_getinfo(session->easy, CURLINFO_APPCONNECT_TIME_T, &appconnect) == CURLE_OK &&
      appconnect > 0) {
    handshakeDone = true;
    return {};
  }
  if (now - handshakeStart >= handshakeLimit)
    return Error("TLS handshake timed out after " + durationText(handshakeLimit));
  return {};
}

Status Response::Impl::pump(const std::function<bool()>& enough, Phase phase) {
  for (;;) {
    if (enough() || done) return {};
    auto now = Clock::now();
    if (now >= deadline) return timedOut(phase);
    if (auto st = checkHandshake(now); !st) return st;
    int running = 0;
    performing = this;
    CURLMcode mc = curl_multi_perform(session->multi, &running);
    performing = nullptr;
    if (mc != CURLM_OK) return Error(curl_multi_strerror(mc));
    collect();
    now = Clock::now();
    // curl's connection time-out is set to end with the deadline and runs on through the TLS
    // handshake; curl checks it inside curl_multi_perform, so on a busy machine it can be the
    // first to see one of our limits run out. That limit is then what is reported.
    if (done && result == CURLE_OPERATION_TIMEDOUT) {
      if (now >= deadline) return timedOut(phase);
      if (auto st = checkHandshake(now); !st) return st;
    }
    if (enough() || done) return {};
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                std::chrono::milliseconds(1);
    if (handshakeStarted && !handshakeDone)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                handshakeStart + handshakeLimit - now) +
                                std::chrono::milliseconds(1));
    int waitMs = static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000));
    curl_multi_poll(session->multi, nullptr, 0, waitMs, nullptr);
  }
}

Error Response::Impl::curlCause() const {
  if (noAltName)
    return Error(
        "TLS: the server's certificate names no host in a subjectAltName (a host named only in "
        "its subject's common name is not accepted)");
  if (hostMismatch)
    return Error("SSL: no alternative certificate subject name matches target host name '" + host +
                 "'");
  if (errbuf[0]) return Error(errbuf);
  return Error(curl_easy_strerror(result));
}

}  // namespace tessaril::net
