#include <gtest/gtest.h>

#include <string>

#include "shell/messages.hpp"

namespace tessaril::shell {
namespace {

using nlohmann::json;

// What the page's receiver gets: the one string literal argument of the delivery script, read
// the way a JavaScript engine reads it (a JSON string literal is a JavaScript one).
std::string receivedText(const std::string& script) {
  const std::string head = "window.__tessarilReceive&&window.__tessarilReceive(";
  EXPECT_TRUE(script.starts_with(head)) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  std::string literal = script.substr(head.size(), script.size() - head.size() - 2);
  // Nothing in the literal that an engine could take as the end of a line.
  for (std::string_view bad : {"\n", "\r", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    EXPECT_EQ(literal.find(bad), std::string::npos) << literal;
  }
  return json::parse(literal).get<std::string>();
}

const std::string kAwkward =
    "quote \" apostrophe ' backslash \\ newline \n cr \r tab \t <script>&amp;</script> "
    "line sep \xE2\x80\xA8 para sep \xE2\x80\xA9 nul-free é 🎮";

TEST(Delivery, EventTextsArriveUnchanged) {
  json data = json::array({{{"progress", 40}, {"status", kAwkward}}});
  std::optional<std::string> event = encodeEvent("update-progress", data.dump());
  ASSERT_TRUE(event);
  json received = json::parse(receivedText(pageDeliveryScript(*event)));
  EXPECT_EQ(received["kind"], "event");
  EXPECT_EQ(received["name"], "update-progress");
  EXPECT_EQ(received["data"][0]["status"], kAwkward);
  EXPECT_EQ(received["data"][0]["progress"], 40);
}

TEST(Delivery, AnswersCarryResultOrError) {
  json ok = json::parse(
      receivedText(pageDeliveryScript(encodeAnswer("12", Answer::result(json(kAwkward).dump())))));
  EXPECT_EQ(ok, json({{"kind", "answer"}, {"id", "12"}, {"result", kAwkward}}));

  json failed =
      json::parse(receivedText(pageDeliveryScript(encodeAnswer("13", Answer::error(kAwkward)))));
  EXPECT_EQ(failed, json({{"kind", "answer"}, {"id", "13"}, {"error", kAwkward}}));

  json null =
      json::parse(receivedText(pageDeliveryScript(encodeAnswer("a\"b", Answer::result("null")))));
  EXPECT_EQ(null, json({{"kind", "answer"}, {"id", "a\"b"}, {"result", nullptr}}));
}

TEST(Delivery, EventDataMustBeAnArray) {
  for (std::string_view data : {"", "{}", "1", "[1,", "\"x\""}) {
    EXPECT_FALSE(encodeEvent("e", data)) << data;
  }
  EXPECT_TRUE(encodeEvent("e", "[]"));
}

}  // namespace
}  // namespace tessaril::shell
