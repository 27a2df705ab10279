// Setting up one request of a chain: its header lines, its proxy, its connection limit and every
// libcurl option, set in one place so that the start-up check sets exactly what a request sets.
#pragma once

#include <curl/curl.h>

#include "base/result.hpp"
#include "net/curl_options.hpp"

namespace tessaril::net {

struct TransferSettings {
  const char* url = nullptr;
  curl_slist* headers = nullptr;  // the whole request header list
  const char* proxy = "";         // "" for a direct connection
  // Answer the proxy's Negotiate or NTLM demand with the user's own Windows credentials.
  bool proxySignIn = false;
  long connectTimeoutMs = 0;
  char* errorBuffer = nullptr;   // CURL_ERROR_SIZE bytes
  void* callbackData = nullptr;  // handed to every callback
};

// Sets every option of the transfer; the first one libcurl refuses is the error.
Status setTransferOptions(CURL* easy, const TransferSettings& settings,
                          const OptionResults* standIn = nullptr);

}  // namespace tessaril::net
