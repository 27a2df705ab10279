#include "headers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaril::standin {
namespace {

using nlohmann::json;

TEST(ResponseHeaders, BecomeTheProtocolsNameValueList) {
  struct Case {
    std::string text;
    json list;
  };
  const json csp = {{"name", "Content-Security-Policy"}, {"value", "default-src 'self'"}};
  const json type = {{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}};
  const Case cases[] = {
      {"Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: default-src 'self'",
       json::array({type, csp})},
      {"Content-Type: text/html; charset=utf-8\nContent-Security-Policy: default-src 'self'\n",
       json::array({type, csp})},
      {"Content-Type:text/html; charset=utf-8\r\n", json::array({type})},
      {"Content-Type:    text/html; charset=utf-8", json::array({type})},
      // A value keeps its inner and trailing blanks and its colons.
      {"X-Time: 12:00 ", json::array({{{"name", "X-Time"}, {"value", "12:00 "}}})},
      {"X-Empty:", json::array({{{"name", "X-Empty"}, {"value", ""}}})},
      // No name, no colon, no line: nothing.
      {": orphan\r\nno colon here\r\n\r\n", json::array()},
      {"", json::array()},
  };
  for (const Case& c : cases) EXPECT_EQ(headerList(c.text), c.list) << c.text;
}

}  // namespace
}  // namespace tessaril::standin
