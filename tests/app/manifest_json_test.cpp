// The manifest's encoding for the page: its shape, and valid JSON that reads back to the same
// texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/manifest.hpp"
#include "support/matchers.hpp"

namespace tessaril {
namespace {

using namespace std::string_literals;

class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(std::span<std::byte> buf) override {
    std::size_t n = std::min(buf.size(), data_.size() - at_);
    std::memcpy(buf.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t at_ = 0;
};

TEST(ManifestToJson, Shape) {
  struct Case {
    Manifest manifest;
    std::string want;
  };
  const Case cases[] = {
      {Manifest{}, R"({"version":"","files":null})"},
      {Manifest{"1", {}, true}, R"({"version":"1","files":null})"},
      {Manifest{"1", {}, false}, R"({"version":"1","files":[]})"},
      {Manifest{"2.0", {{"a.jar", "https://cdn/a", "ab"}, {"", "", ""}}, false},
       R"({"version":"2.0","files":[{"path":"a.jar","url":"https://cdn/a","sha256":"ab"},)"
       R"({"path":"","url":"","sha256":""}]})"},
      {Manifest{"3", {}, true, {{"old.jar", "cd"}, {"", ""}}},
       R"({"version":"3","files":null,"retired":[{"path":"old.jar","sha256":"cd"},)"
       R"({"path":"","sha256":""}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(manifestToJson(c.manifest), c.want);
}

// What the page reads back is what was decoded, for every kind of text the decoder can produce.
TEST(ManifestToJson, ReadsBackAsTheSameManifest) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" backslash \\ slash / <>& </script>",
      "\0\x01\x1f\x7f\b\f\n\r\t"s,
      "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD \xE2\x80\xA8\xE2\x80\xA9 \xE2\x80\xAA",
  };
  for (const std::string& text : texts) {
    const Manifest m{text, {{text, text, text}, {}}, false, {{text, text}, {}}};
    const std::string encoded = manifestToJson(m);

    StringReader reader(encoded);
    Result<Manifest> back = decodeManifest(reader);
    ASSERT_THAT(back, test::IsOk());
    EXPECT_TRUE(*back == m) << encoded;

    nlohmann::json j = nlohmann::json::parse(encoded);
    EXPECT_EQ(j["version"].get<std::string>(), text);
    EXPECT_EQ(j["files"][0]["sha256"].get<std::string>(), text);
    EXPECT_EQ(j["retired"][0]["path"].get<std::string>(), text);
  }
}

// Texts that are not UTF-8 (a manifest built by hand, not by the decoder) still give valid JSON,
// each stray byte read back as U+FFFD.
TEST(ManifestToJson, BytesThatAreNotUtf8ReadBackAsReplacementCharacters) {
  struct Case {
    std::string text;
    std::string readBack;
  };
  const Case cases[] = {
      {"\xFF"
       "a\xE2\x82",
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong "/"
  };
  for (const Case& c : cases) {
    const std::string encoded = manifestToJson(Manifest{c.text, {{c.text, "u", "s"}}, false});
    ASSERT_TRUE(nlohmann::json::accept(encoded)) << encoded;
    const nlohmann::json j = nlohmann::json::parse(encoded);
    EXPECT_EQ(j["version"].get<std::string>(), c.readBack);
    EXPECT_EQ(j["files"][0]["path"].get<std::string>(), c.readBack);
  }
}

}  // namespace
}  // namespace tessaril
