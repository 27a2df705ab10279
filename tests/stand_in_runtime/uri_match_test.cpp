#include "uri_match.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaril::standin {
namespace {

TEST(ResourceFilterGlob, MatchesTheWholeUri) {
  struct Case {
    std::string pattern, uri;
    bool matches;
  };
  const Case cases[] = {
      {"http://tessaril.localhost/*", "http://tessaril.localhost/", true},
      {"http://tessaril.localhost/*", "http://tessaril.localhost/assets/a.js?v=1#x", true},
      {"http://tessaril.localhost/*", "http://tessaril.localhost", false},
      {"http://tessaril.localhost/*", "https://tessaril.localhost/", false},
      {"http://tessaril.localhost/*", "http://tessaril.localhost.example/", false},
      {"http://tessaril.localhost/*", "HTTP://TESSARIL.LOCALHOST/", false},  // case counts
      {"*", "", true},
      {"*", "anything at all", true},
      {"", "", true},
      {"", "x", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXcYYb", false},
      // A backslash makes the next character literal; a last one stands for itself.
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"a\\?", "a?", true},
      {"a\\?", "ab", false},
      {"a\\", "a\\", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(globMatches(c.pattern, c.uri), c.matches) << c.pattern << " on " << c.uri;
  }
}

TEST(NavigateUri, MustBeAbsoluteWithoutBlanks) {
  struct Case {
    std::string uri;
    bool absolute;
  };
  const Case cases[] = {
      {"http://tessaril.localhost/", true},
      {"about:blank", true},
      {"a+b-c.d:rest", true},
      {"tessaril.localhost/", false},  // no scheme
      {":x", false},
      {"1http://x/", false},  // a scheme starts with a letter
      {"ht_tp://x/", false},
      {"http://a b/", false},
      {"http://a/\x01", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(absoluteUri(c.uri), c.absolute) << c.uri;
}

}  // namespace
}  // namespace tessaril::standin
