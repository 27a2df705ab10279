// The start-up check of the libcurl the client runs with: a build that lacks OpenSSL, or refuses
// any option a request sets, is named in one clear error instead of a quietly weaker client.
#include "net/backend.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/matchers.hpp"

namespace tessaril::net {
namespace {

TEST(HttpBackend, ThisBuildPassesAndTheResultIsKept) {
  Status first = checkBackend();
  ASSERT_THAT(first, test::IsOk());
  EXPECT_TRUE(checkBackend());
}

TEST(HttpBackend, AnOptionTheBuildCannotHonourIsNamed) {
  const std::string notBuiltIn = curl_easy_strerror(CURLE_NOT_BUILT_IN);
  const std::string unknown = curl_easy_strerror(CURLE_UNKNOWN_OPTION);
  const std::string unsupported = curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL);
  struct Case {
    CURLoption option;
    CURLcode result;
    std::string error;
  };
  const Case cases[] = {
      // A TLS backend without a context callback: no handshake limit, no extra root.
      {CURLOPT_SSL_CTX_FUNCTION, CURLE_NOT_BUILT_IN,
       "libcurl cannot honour CURLOPT_SSL_CTX_FUNCTION: " + notBuiltIn},
      {CURLOPT_SSL_CTX_DATA, CURLE_NOT_BUILT_IN,
       "libcurl cannot honour CURLOPT_SSL_CTX_DATA: " + notBuiltIn},
      // A libcurl too old for the hook that reads the negotiated protocol.
      {CURLOPT_PREREQFUNCTION, CURLE_UNKNOWN_OPTION,
       "libcurl cannot honour CURLOPT_PREREQFUNCTION: " + unknown},
      // Built without HTTP/2.
      {CURLOPT_HTTP_VERSION, CURLE_UNSUPPORTED_PROTOCOL,
       "libcurl cannot honour CURLOPT_HTTP_VERSION: " + unsupported},
      {CURLOPT_PROTOCOLS_STR, CURLE_BAD_FUNCTION_ARGUMENT,
       "libcurl cannot honour CURLOPT_PROTOCOLS_STR: " +
           std::string(curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT))},
      {CURLOPT_SSLVERSION, CURLE_NOT_BUILT_IN,
       "libcurl cannot honour CURLOPT_SSLVERSION: " + notBuiltIn},
      // The system's roots (the Windows certificate store on Windows).
      {CURLOPT_SSL_OPTIONS, CURLE_NOT_BUILT_IN,
       "libcurl cannot honour CURLOPT_SSL_OPTIONS: " + notBuiltIn},
      {CURLOPT_PROXY, CURLE_NOT_BUILT_IN, "libcurl cannot honour CURLOPT_PROXY: " + notBuiltIn},
      {CURLOPT_MAXAGE_CONN, CURLE_UNKNOWN_OPTION,
       "libcurl cannot honour CURLOPT_MAXAGE_CONN: " + unknown},
      // The last option set: a refusal anywhere in the list is seen.
      {CURLOPT_PREREQDATA, CURLE_UNKNOWN_OPTION,
       "libcurl cannot honour CURLOPT_PREREQDATA: " + unknown},
  };
  for (const Case& c : cases) {
    BackendStandIn standIn;
    standIn.options.easy = [&](CURLoption option, CURLcode real) {
      return option == c.option ? c.result : real;
    };
    Status st = checkBackend(standIn);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().text(), c.error);
  }

  BackendStandIn multi;
  multi.options.multi = [](CURLMoption, CURLMcode) { return CURLM_UNKNOWN_OPTION; };
  Status st = checkBackend(multi);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), std::string("libcurl cannot honour CURLMOPT_MAXCONNECTS: ") +
                                   curl_multi_strerror(CURLM_UNKNOWN_OPTION));
}

TEST(HttpBackend, ATlsBackendOtherThanOpenSslIsRefused) {
  const std::string tls = curl_version_info(CURLVERSION_NOW)->ssl_version;
  struct Case {
    CURLsslset selection;
    std::string error;
  };
  const Case cases[] = {
      {CURLSSLSET_UNKNOWN_BACKEND,
       "libcurl is built without OpenSSL as its TLS backend (it has " + tls + ")"},
      {CURLSSLSET_TOO_LATE,
       "libcurl's TLS backend was chosen before OpenSSL could be (it uses " + tls + ")"},
      {CURLSSLSET_NO_BACKENDS, "libcurl is built without TLS"},
  };
  for (const Case& c : cases) {
    Status st = checkBackend(BackendStandIn{.tlsSelection = c.selection, .options = {}});
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().text(), c.error);
  }
}

}  // namespace
}  // namespace tessaril::net
