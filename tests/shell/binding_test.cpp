#include "shell/binding.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "shell/messages.hpp"

namespace tessaril::shell {
namespace {

using nlohmann::json;

// A backend object with one operation of each shape, counting the runs.
struct Fixture {
  std::atomic<int> runs{0};
  std::string lastPath, lastDigest;

  Bindings bindings() {
    BoundObject o{"App", {}};
    o.methods.emplace_back("Text", Method::of([this] {
                             ++runs;
                             return std::string("a \"quoted\" <b>&</b>\n");
                           }));
    o.methods.emplace_back("Fails", Method::of([this]() -> Status {
                             ++runs;
                             return Error("échec: disque plein");
                           }));
    o.methods.emplace_back("Succeeds", Method::of([this]() -> Status {
                             ++runs;
                             return {};
                           }));
    o.methods.emplace_back("VerifyFile",
                           Method::of([this](const std::string& path, const std::string& digest) {
                             ++runs;
                             lastPath = path;
                             lastDigest = digest;
                             if (path == "bad") return Result<bool>(Error("open bad: denied"));
                             return Result<bool>(path == "match");
                           }));
    o.methods.emplace_back("Manifest", Method::of([this]() -> Result<RawJson> {
                             ++runs;
                             return RawJson{R"({"version":"1","files":null})"};
                           }));
    o.methods.emplace_back("Throws", Method::of([this]() -> std::string {
                             ++runs;
                             throw std::runtime_error("boom");
                           }));
    o.methods.emplace_back("BadText", Method::of([] { return std::string("\xff"); }));
    BoundObject objects[] = {o};
    Result<Bindings> b = Bindings::create(objects);
    EXPECT_TRUE(b.ok());
    return std::move(b).value();
  }
};

TEST(Binding, AnswersEachShape) {
  Fixture f;
  Bindings b = f.bindings();
  struct Case {
    std::string_view method;
    json args;
    Answer expected;
  };
  const Case cases[] = {
      {"App.Text", json::array(), Answer::result(R"("a \"quoted\" <b>&</b>\n")")},
      {"App.Fails", json::array(), Answer::error("échec: disque plein")},
      {"App.Succeeds", json::array(), Answer::result("null")},
      {"App.VerifyFile", {"match", "abc"}, Answer::result("true")},
      {"App.VerifyFile", {"other", "abc"}, Answer::result("false")},
      {"App.VerifyFile", {"bad", "abc"}, Answer::error("open bad: denied")},
      {"App.Manifest", json::array(), Answer::result(R"({"version":"1","files":null})")},
      {"App.Throws", json::array(), Answer::error("operation failed: boom")},
      // Invalid UTF-8 in a text result is replaced, not a failure of the answer.
      {"App.BadText", json::array(), Answer::result("\"\xEF\xBF\xBD\"")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invoke(b, c.method, c.args), c.expected) << c.method << " " << c.args.dump();
  }
}

TEST(Binding, RefusesBadCallsWithoutRunningTheOperation) {
  Fixture f;
  Bindings b = f.bindings();
  struct Case {
    std::string_view method;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"App.VerifyFile",
       {"only one"},
       "error parsing arguments: received 1 arguments to method 'App.VerifyFile', expected 2"},
      {"App.VerifyFile",
       {"a", "b", "c"},
       "error parsing arguments: received 3 arguments to method 'App.VerifyFile', expected 2"},
      {"App.Text",
       {1},
       "error parsing arguments: received 1 arguments to method 'App.Text', expected 0"},
      {"App.VerifyFile",
       {"a", 5},
       "error parsing arguments: [json.exception.type_error.302] type must be string, but is "
       "number"},
      {"App.VerifyFile",
       {json::object(), "b"},
       "error parsing arguments: [json.exception.type_error.302] type must be string, but is "
       "object"},
      {"App.VerifyFile", json::object(),
       "error parsing arguments: the arguments are not a JSON array"},
      {"App.Missing", json::array(), "unknown method 'App.Missing'"},
      {"App", json::array(), "unknown method 'App'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invoke(b, c.method, c.args), Answer::error(c.error)) << c.method << c.args.dump();
  }
  EXPECT_EQ(f.runs, 0);
}

TEST(Binding, TakesNullAsTheEmptyText) {
  Fixture f;
  Bindings b = f.bindings();
  EXPECT_EQ(invoke(b, "App.VerifyFile", json::parse(R"([null, "x"])")), Answer::result("false"));
  EXPECT_EQ(f.lastPath, "");
  EXPECT_EQ(f.lastDigest, "x");
}

TEST(Binding, RefusesNamesThePageCannotCarry) {
  auto method = Method::of([] { return true; });
  const std::vector<BoundObject> bad[] = {
      {{"on", {{"X", method}}}},
      {{"__proto__", {{"X", method}}}},
      {{"App.X", {{"Y", method}}}},
      {{"", {{"Y", method}}}},
      {{"App", {{"1st", method}}}},
      {{"App", {{"a-b", method}}}},
      {{"App", {{"X", method}, {"X", method}}}},
      {{"App", {{"X", method}}}, {"App", {{"X", method}}}},
  };
  for (const auto& objects : bad) {
    EXPECT_FALSE(Bindings::create(objects).ok()) << objects[0].name;
  }
  const std::vector<BoundObject> good = {{"App", {{"B", method}, {"A", method}}},
                                         {"Other", {{"A", method}}}};
  Result<Bindings> b = Bindings::create(good);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->names(), (std::vector<std::string>{"App.A", "App.B", "Other.A"}));
}

TEST(Messages, DecodesCallsAndReadiness) {
  PageMessage call =
      decodePageMessage(R"({"kind":"call","id":"7","method":"App.X","args":[1,"a"]})");
  ASSERT_TRUE(std::holds_alternative<CallMessage>(call));
  const auto& c = std::get<CallMessage>(call);
  EXPECT_EQ(c.id, "7");
  EXPECT_EQ(c.method, "App.X");
  EXPECT_EQ(c.args, json::parse(R"([1,"a"])"));
  EXPECT_TRUE(std::holds_alternative<ReadyMessage>(decodePageMessage(R"({"kind":"ready"})")));
}

TEST(Messages, ReportsBadMessagesToTheCallerWhenThereIsOne) {
  struct Case {
    std::string text;
    bool answered;  // carries a call identifier to answer
  };
  const Case cases[] = {
      {"", false},
      {"not json", false},
      {"[1,2]", false},
      {R"({"kind":"call","id":"1")", false},  // cut short
      {R"({"id":"1"})", false},
      {R"({"kind":"other","id":"1"})", false},
      {R"({"kind":"call","method":"App.X","args":[]})", false},
      {R"({"kind":"call","id":5,"method":"App.X","args":[]})", false},
      {R"({"kind":"call","id":"1","args":[]})", true},
      {R"({"kind":"call","id":"1","method":7,"args":[]})", true},
      {std::string(R"({"kind":"call","id":"1","method":"App.X","args":[")") +
           std::string(kMaxMessageBytes, 'a') + "\"]}",
       false},
  };
  for (const Case& c : cases) {
    PageMessage m = decodePageMessage(c.text);
    ASSERT_TRUE(std::holds_alternative<BadMessage>(m)) << c.text.substr(0, 80);
    EXPECT_EQ(std::get<BadMessage>(m).id.has_value(), c.answered) << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace tessaril::shell
