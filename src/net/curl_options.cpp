#include "net/curl_options.hpp"

#include <string>

namespace tessaril::net {

Error easyOptionError(CURLoption option, CURLcode code) {
  // libcurl knows its options' names (without the prefix); an option too new for it has none.
  const curl_easyoption* known = curl_easy_option_by_id(option);
  std::string name = known ? std::string("CURLOPT_") + known->name
                           : "option " + std::to_string(static_cast<int>(option));
  return Error("libcurl cannot honour " + name + ": " + curl_easy_strerror(code));
}

Error multiOptionError(const char* name, CURLMcode code) {
  return Error(std::string("libcurl cannot honour ") + name + ": " + curl_multi_strerror(code));
}

Status setMultiOption(CURLM* multi, CURLMoption option, const char* name, long value,
                      const OptionResults* standIn) {
  CURLMcode code = curl_multi_setopt(multi, option, value);
  if (standIn && standIn->multi) code = standIn->multi(option, code);
  if (code != CURLM_OK) return multiOptionError(name, code);
  return {};
}

}  // namespace tessaril::net
