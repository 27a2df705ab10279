// libcurl options set with their results checked. An option that this libcurl cannot honour (left
// out of its build, unknown to its version, refused by its TLS backend) stops the request with
// the option's name, rather than leaving a request that silently does less than asked.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <optional>

#include "base/result.hpp"

namespace tessaril::net {

// Stands in for libcurl's answers in tests, to play a build that lacks something: given an option
// and libcurl's own result for it, returns the result to act on. Empty functions keep libcurl's.
struct OptionResults {
  std::function<CURLcode(CURLoption, CURLcode)> easy;
  std::function<CURLMcode(CURLMoption, CURLMcode)> multi;
};

// The cause for an option libcurl refused: "libcurl cannot honour CURLOPT_<NAME>: <reason>".
Error easyOptionError(CURLoption option, CURLcode code);
Error multiOptionError(const char* name, CURLMcode code);

// Sets options on one easy handle; after the first refusal the rest are skipped and status()
// holds the error.
class EasyOptions {
 public:
  explicit EasyOptions(CURL* easy, const OptionResults* standIn = nullptr)
      : easy_(easy), standIn_(standIn) {}

  template <typename T>
  EasyOptions& set(CURLoption option, T value) {
    if (failed_) return *this;
    CURLcode code = curl_easy_setopt(easy_, option, value);
    if (standIn_ && standIn_->easy) code = standIn_->easy(option, code);
    if (code != CURLE_OK) failed_ = easyOptionError(option, code);
    return *this;
  }

  Status status() const {
    if (failed_) return *failed_;
    return {};
  }

 private:
  CURL* easy_;
  const OptionResults* standIn_;
  std::optional<Error> failed_;
};

// One multi handle option, checked the same way; name is the option's name as written.
Status setMultiOption(CURLM* multi, CURLMoption option, const char* name, long value,
                      const OptionResults* standIn = nullptr);

}  // namespace tessaril::net
