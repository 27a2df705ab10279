// The manifest decoder: which documents it accepts and what it makes of them, its error texts,
// and how it reads the body (blocks, pieces, read errors).
#include "app/manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/matchers.hpp"

namespace tessaril {

static void PrintTo(const ManifestFile& f, std::ostream* os) {
  *os << "{path=\"" << f.Path << "\" url=\"" << f.URL << "\" sha256=\"" << f.SHA256 << "\"}";
}

static void PrintTo(const Manifest& m, std::ostream* os) {
  *os << "{version=\"" << m.Version << "\" files" << (m.FilesNull ? "(null)" : "") << "=[";
  for (const ManifestFile& f : m.Files) PrintTo(f, os);
  *os << "] retired=[";
  for (const RetiredFile& r : m.Retired)
    *os << "{path=\"" << r.Path << "\" sha256=\"" << r.SHA256 << "\"}";
  *os << "]}";
}

namespace {

using namespace std::string_literals;

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

// Hands out `data` at most `piece` bytes per read, or fails with `failure` once `failAt` bytes
// have been handed out. Records what was asked and how much was given.
class PieceReader : public Reader {
 public:
  explicit PieceReader(std::string data, std::size_t piece = kWhole)
      : data_(std::move(data)), piece_(piece) {}

  void failAfter(std::size_t offset, Error failure) {
    failAt_ = offset;
    failure_ = std::move(failure);
  }

  Result<std::size_t> read(std::span<std::byte> buf) override {
    requests.push_back(buf.size());
    if (failAt_ && delivered == *failAt_) return *failure_;
    std::size_t limit = failAt_ ? std::min(*failAt_, data_.size()) : data_.size();
    std::size_t n = std::min({buf.size(), piece_, limit - delivered});
    std::memcpy(buf.data(), data_.data() + delivered, n);
    delivered += n;
    return n;
  }

  std::size_t delivered = 0;
  std::vector<std::size_t> requests;

 private:
  std::string data_;
  std::size_t piece_;
  std::optional<std::size_t> failAt_;
  std::optional<Error> failure_;
};

Result<Manifest> decodeText(const std::string& doc, std::size_t piece = kWhole) {
  PieceReader reader(doc, piece);
  return decodeManifest(reader);
}

Manifest withFiles(std::string version, std::vector<ManifestFile> files) {
  return Manifest{std::move(version), std::move(files), false};
}
Manifest withoutFiles(std::string version) {
  return Manifest{std::move(version), {}, true};
}

// Every case is decoded from one block and again from pieces of these sizes, so that each
// string, escape, UTF-8 sequence, number and literal is also cut at every position.
constexpr std::size_t kPieces[] = {kWhole, 1, 2, 3, 5};

struct Accepted {
  const char* name;
  std::string doc;
  Manifest want;
};

const char kFull[] =
    R"({"version":"1.2","files":[{"path":"a.jar","url":"https://cdn/a.jar","sha256":"ab12"},)"
    R"({"path":"sub\\b.jar","url":"http://cdn/b","sha256":"CD34"}]})";

const Accepted kAccepted[] = {
    {"full manifest", kFull,
     withFiles("1.2",
               {{"a.jar", "https://cdn/a.jar", "ab12"}, {"sub\\b.jar", "http://cdn/b", "CD34"}})},
    {"no files key", R"({"version":"1"})", withoutFiles("1")},
    {"files null", R"({"version":"1","files":null})", withoutFiles("1")},
    {"files empty", R"({"version":"1","files":[]})", withFiles("1", {})},
    {"top-level null", "null", withoutFiles("")},
    {"top-level null after white space", " \t\r\n null", withoutFiles("")},
    {"empty object", "{}", withoutFiles("")},
    {"empty version kept for the caller to refuse", R"({"version":""})", withoutFiles("")},
    {"version null leaves it empty", R"({"version":null})", withoutFiles("")},
    {"null element and incomplete entry",
     R"({"version":"1","files":[{"path":"a","url":"u","sha256":"h"},null,{"path":"b","url":"v"}]})",
     withFiles("1", {{"a", "u", "h"}, {}, {"b", "v", ""}})},
    {"entry fields null", R"({"files":[{"path":null,"url":null,"sha256":null}]})",
     withFiles("", {{}})},
    {"white space everywhere",
     " {\n \"version\" : \"v\" ,\t\"files\" : [ { \"path\" : \"p\" } , null ] }\r\n",
     withFiles("v", {{"p", "", ""}, {}})},
    {"nothing trimmed", R"({"version":"  v  ","files":[{"path":" p\t"}]})",
     withFiles("  v  ", {{" p\t", "", ""}})},

    // Keys: exact, then simple case folding.
    {"capital keys", R"({"VERSION":"v","Files":[{"Path":"p","URL":"u","SHA256":"h"}]})",
     withFiles("v", {{"p", "u", "h"}})},
    {"mixed case keys", R"({"vErSiOn":"v","fILES":[{"pAtH":"p","Url":"u","Sha256":"h"}]})",
     withFiles("v", {{"p", "u", "h"}})},
    {"long s folds to s", "{\"ver\xC5\xBFion\":\"v\",\"file\xC5\xBF\":[{\"\xC5\xBFha256\":\"h\"}]}",
     withFiles("v", {{"", "", "h"}})},
    {"long s written as an escape", R"({"files":[{"\u017fHA256":"h"}]})",
     withFiles("", {{"", "", "h"}})},
    {"escaped key", R"({"\u0076ersion":"v","fil\u0065s":[]})", withFiles("v", {})},
    {"near misses are other keys",
     "{\"versions\":\"x\",\"versio\":\"x\",\"\xEF\xBD\x96"
     "ersion\":\"x\",\"version \":\"x\","
     "\"file\":[1],\"files\\u0000\":[1],\"f\xC4\xB1les\":1,\"files\":[{\"paths\":\"x\","
     "\"ur\":\"x\",\"sha-256\":\"x\",\"sha256\xE2\x84\xAA\":\"x\"}]}",
     withFiles("", {{}})},

    // Keys that match no field are skipped whatever their value.
    {"extra keys of every kind",
     R"({"a":{"b":[1,-2.5e+3,true,false,null,"s\n\u0041",{},[]]},"version":"v","c":[[[]]],)"
     R"("files":[{"x":{"y":{}},"path":"p","url":"u","z":[null],"sha256":"h","w":0}],"d":-0})",
     withFiles("v", {{"p", "u", "h"}})},
    {"numbers of every form in skipped values",
     R"({"n":[0,-0,1,-1,10,1.5,0.25,-0.0,1e9,1E9,1e+9,1e-9,2.5E-10,123456789012345678901234567890]})",
     withoutFiles("")},
    {"raw bytes and escapes in skipped strings", "{\"x\":\"\xFF\xC0\\ud800\\\"\x7F\"}",
     withoutFiles("")},

    // Only the first value is read.
    {"second object after", R"({"version":"a"} {"version":"b"})", withoutFiles("a")},
    {"text after", "{\"version\":\"a\"}\nthis is not JSON", withoutFiles("a")},
    {"closing brace after", R"({"version":"a"}})", withoutFiles("a")},
    {"control bytes after", "{\"version\":\"a\"}\x00\xFF"s, withoutFiles("a")},
    {"bytes right after null", "nullx", withoutFiles("")},

    // A key given twice is decoded twice into the same field.
    {"later version wins", R"({"version":"a","version":"b"})", withoutFiles("b")},
    {"folded key repeats the field", R"({"version":"a","VERSION":"b"})", withoutFiles("b")},
    {"later null keeps the version", R"({"version":"a","version":null})", withoutFiles("a")},
    {"later path wins in an entry", R"({"files":[{"path":"a","PATH":"b"}]})",
     withFiles("", {{"b", "", ""}})},
    {"second files array decoded over the first",
     R"({"files":[{"path":"p1","url":"u1","sha256":"h1"},{"path":"p2","url":"u2","sha256":"h2"}],)"
     R"("files":[{"url":"U1"}]})",
     withFiles("", {{"p1", "U1", "h1"}})},
    {"second files array longer than the first",
     R"({"files":[{"path":"p1","sha256":"h1"}],"files":[{"url":"u1"},{"path":"p2"}]})",
     withFiles("", {{"p1", "u1", "h1"}, {"p2", "", ""}})},
    {"null element keeps the earlier entry",
     R"({"files":[{"path":"p1"},{"path":"p2"}],"files":[null,{"url":"u2"},null]})",
     withFiles("", {{"p1", "", ""}, {"p2", "u2", ""}, {}})},
    {"entries dropped by a shorter array come back fresh",
     R"({"files":[{"path":"a"},{"path":"b"}],"files":[{}],"files":[{},{}]})",
     withFiles("", {{"a", "", ""}, {}})},
    {"files null after an array empties the list", R"({"files":[{"path":"a"}],"files":null})",
     withoutFiles("")},
    {"empty array after an array empties the list", R"({"files":[{"path":"a"}],"files":[]})",
     withFiles("", {})},
    {"array after null", R"({"files":null,"files":[{"path":"a"}]})",
     withFiles("", {{"a", "", ""}})},

    // Strings.
    {"simple escapes", R"({"version":"\"\\\/\b\f\n\r\t"})", withoutFiles("\"\\/\b\f\n\r\t")},
    {"unicode escapes", R"({"version":"\u00e9\u00C9\u20AC\u0041"})",
     withoutFiles("\xC3\xA9\xC3\x89\xE2\x82\xAC"
                  "A")},
    {"escaped NUL", R"({"version":"a\u0000b"})", withoutFiles("a\0b"s)},
    {"surrogate pair", R"({"version":"\uD83D\uDE00"})", withoutFiles("\xF0\x9F\x98\x80")},
    {"lone high surrogate at the end", R"({"version":"\ud800"})", withoutFiles("\xEF\xBF\xBD")},
    {"lone high surrogate then text", R"({"version":"\ud800x"})",
     withoutFiles("\xEF\xBF\xBD"
                  "x")},
    {"lone low surrogate", R"({"version":"\udc00x"})",
     withoutFiles("\xEF\xBF\xBD"
                  "x")},
    {"high surrogate then other escape", R"({"version":"\ud800\u0041"})",
     withoutFiles("\xEF\xBF\xBD"
                  "A")},
    {"high surrogate then one-letter escape", R"({"version":"\ud800\n"})",
     withoutFiles("\xEF\xBF\xBD\n")},
    {"two high surrogates then a low one", R"({"version":"\ud800\udbff\udfff"})",
     withoutFiles("\xEF\xBF\xBD\xF4\x8F\xBF\xBF")},
    {"low then high surrogate", R"({"version":"\udc00\ud800"})",
     withoutFiles("\xEF\xBF\xBD\xEF\xBF\xBD")},
    {"valid UTF-8 kept", "{\"version\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"}",
     withoutFiles("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F")},
    {"encoded U+FFFD kept", "{\"version\":\"\xEF\xBF\xBD\"}", withoutFiles("\xEF\xBF\xBD")},
    {"invalid byte",
     "{\"version\":\"a\xFF"
     "b\"}",
     withoutFiles("a\xEF\xBF\xBD"
                  "b")},
    {"cut sequence: one U+FFFD per byte", "{\"version\":\"\xE2\x82\"}",
     withoutFiles("\xEF\xBF\xBD\xEF\xBF\xBD")},
    {"cut sequence before a valid one", "{\"version\":\"\xF0\x9F\xC3\xA9\"}",
     withoutFiles("\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9")},
    {"overlong form", "{\"version\":\"\xC0\xAF\"}", withoutFiles("\xEF\xBF\xBD\xEF\xBF\xBD")},
    {"encoded surrogate", "{\"version\":\"\xED\xA0\x80\"}",
     withoutFiles("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
    {"past U+10FFFF", "{\"version\":\"\xF4\x90\x80\x80\"}",
     withoutFiles("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
    {"stray continuation byte in a key and a field",
     "{\"files\":[{\"path\":\"\x80\"}],\"\x80version\":\"x\"}",
     withFiles("", {{"\xEF\xBF\xBD", "", ""}})},
};

void PrintTo(const Accepted& c, std::ostream* os) {
  *os << c.name;
}

class DecodeAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(DecodeAccepted, GivesTheManifest) {
  const Accepted& c = GetParam();
  for (std::size_t piece : kPieces) {
    SCOPED_TRACE(piece == kWhole ? "one block" : "pieces of " + std::to_string(piece));
    Result<Manifest> got = decodeText(c.doc, piece);
    ASSERT_THAT(got, test::IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

std::string caseName(const char* name) {
  std::string s;
  for (const char* p = name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeAccepted, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return caseName(info.param.name); });

struct Rejected {
  const char* name;
  std::string doc;
  const char* error;
};

const Rejected kRejected[] = {
    // End of input.
    {"empty body", "", "EOF"},
    {"white space only", " \r\n\t ", "EOF"},
    {"cut after the brace", "{", "unexpected EOF"},
    {"cut in the middle of the object", R"({"version":"1","files":[{"path":"a")", "unexpected EOF"},
    {"cut inside a key", R"({"vers)", "unexpected EOF"},
    {"cut after a key", R"({"version")", "unexpected EOF"},
    {"cut after a colon", R"({"version":)", "unexpected EOF"},
    {"cut inside a string", R"({"version":"1)", "unexpected EOF"},
    {"cut inside an escape", R"({"version":"\)", "unexpected EOF"},
    {"cut inside a unicode escape", R"({"version":"\u00)", "unexpected EOF"},
    {"cut after a high surrogate", R"({"version":"\ud800)", "unexpected EOF"},
    {"cut after a high surrogate and a backslash", R"({"version":"\ud800\)", "unexpected EOF"},
    {"cut inside a UTF-8 sequence", "{\"version\":\"\xE2\x82", "unexpected EOF"},
    {"cut inside a literal", R"({"version":nu)", "unexpected EOF"},
    {"cut after a number in an object", R"({"x":12)", "unexpected EOF"},
    {"cut inside a skipped value", R"({"x":[{"y":[1,2)", "unexpected EOF"},
    {"cut after the files array", R"({"files":[])", "unexpected EOF"},
    {"cut top-level literal", "tru", "unexpected EOF"},
    {"cut top-level number", "-", "unexpected EOF"},
    {"cut top-level decimal", "1.", "unexpected EOF"},
    {"cut top-level exponent", "1e+", "unexpected EOF"},
    {"cut top-level array wins over its type", "[1,2", "unexpected EOF"},
    {"cut after a type error", R"({"version":1)", "unexpected EOF"},

    // Kinds that do not fit.
    {"version a number", R"({"version":1,"files":[]})",
     "json: cannot unmarshal number into field Manifest.version of type string"},
    {"version true", R"({"version":true})",
     "json: cannot unmarshal bool into field Manifest.version of type string"},
    {"version an array", R"({"version":["1"]})",
     "json: cannot unmarshal array into field Manifest.version of type string"},
    {"version an object", R"({"VERSION":{}})",
     "json: cannot unmarshal object into field Manifest.version of type string"},
    {"top-level array", R"([{"version":"1"}])",
     "json: cannot unmarshal array into value of type Manifest"},
    {"top-level string", R"("manifest")",
     "json: cannot unmarshal string into value of type Manifest"},
    {"top-level number", "-1.5e3", "json: cannot unmarshal number into value of type Manifest"},
    {"top-level number ends at the first other byte", "01",
     "json: cannot unmarshal number into value of type Manifest"},
    {"top-level true", "true", "json: cannot unmarshal bool into value of type Manifest"},
    {"top-level false then bytes", "false{",
     "json: cannot unmarshal bool into value of type Manifest"},
    {"files a string", R"({"files":"a.jar"})",
     "json: cannot unmarshal string into field Manifest.files of type []ManifestFile"},
    {"files an object", R"({"Files":{"path":"a"}})",
     "json: cannot unmarshal object into field Manifest.files of type []ManifestFile"},
    {"files false", R"({"files":false})",
     "json: cannot unmarshal bool into field Manifest.files of type []ManifestFile"},
    {"element a number", R"({"files":[{},1]})",
     "json: cannot unmarshal number into field Manifest.files of type ManifestFile"},
    {"element a string", R"({"files":["a.jar"]})",
     "json: cannot unmarshal string into field Manifest.files of type ManifestFile"},
    {"element an array", R"({"files":[[]]})",
     "json: cannot unmarshal array into field Manifest.files of type ManifestFile"},
    {"path a number", R"({"files":[{"path":1}]})",
     "json: cannot unmarshal number into field ManifestFile.files.path of type string"},
    {"url an object", R"({"files":[{"URL":{}}]})",
     "json: cannot unmarshal object into field ManifestFile.files.url of type string"},
    {"sha256 an array under a folded key", "{\"files\":[{\"\xC5\xBFHA256\":[]}]}",
     "json: cannot unmarshal array into field ManifestFile.files.sha256 of type string"},
    {"sha256 false", R"({"files":[{"sha256":false}]})",
     "json: cannot unmarshal bool into field ManifestFile.files.sha256 of type string"},
    {"first type error wins", R"({"files":[{"path":"a"},{"url":2}],"version":3,"files":4})",
     "json: cannot unmarshal number into field ManifestFile.files.url of type string"},
    {"type error after a good value", R"({"version":"1","version":2})",
     "json: cannot unmarshal number into field Manifest.version of type string"},

    // A syntax error anywhere in the value wins over a type error met before it.
    {"syntax error after a type error", R"({"version":1,"files":[}])",
     "invalid character '}' looking for beginning of value"},
    {"syntax error inside a top-level array", "[1,}",
     "invalid character '}' looking for beginning of value"},
    {"syntax error in a wrongly typed value", R"({"version":[1 2]})",
     "invalid character '2' after array element"},

    // Syntax errors and their contexts.
    {"HTML page", "<!DOCTYPE html><html><body>502</body></html>",
     "invalid character '<' looking for beginning of value"},
    {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"1\"}",
     "invalid character '\\xef' looking for beginning of value"},
    {"stray byte from 0x80 up", "\x80", "invalid character '\\x80' looking for beginning of value"},
    {"control byte first", "\x01{}", "invalid character '\\x01' looking for beginning of value"},
    {"form feed is not white space", "\f{}",
     "invalid character '\\f' looking for beginning of value"},
    {"DEL first", "\x7F", "invalid character '\\x7f' looking for beginning of value"},
    {"single quote", "{'version':'1'}",
     "invalid character '\\'' looking for beginning of object key string"},
    {"unquoted key", "{version:\"1\"}",
     "invalid character 'v' looking for beginning of object key string"},
    {"backslash for a key", "{\\}",
     "invalid character '\\\\' looking for beginning of object key string"},
    {"trailing comma in an object", R"({"version":"1",})",
     "invalid character '}' looking for beginning of object key string"},
    {"trailing comma in a skipped object", R"({"x":{"a":1,}})",
     "invalid character '}' looking for beginning of object key string"},
    {"missing colon", R"({"version" "1"})", "invalid character '\"' after object key"},
    {"missing colon in a skipped object", R"({"x":{"a" 1}})",
     "invalid character '1' after object key"},
    {"missing comma between members", R"({"version":"1" "files":[]})",
     "invalid character '\"' after object key:value pair"},
    {"missing comma in a skipped object", R"({"x":{"a":1 "b":2}})",
     "invalid character '\"' after object key:value pair"},
    {"missing comma between elements", R"({"files":[{} {}]})",
     "invalid character '{' after array element"},
    {"missing comma in a skipped array", R"({"x":[1 2]})",
     "invalid character '2' after array element"},
    {"trailing comma in files", R"({"files":[{},]})",
     "invalid character ']' looking for beginning of value"},
    {"trailing comma in a skipped array", R"({"x":[1,]})",
     "invalid character ']' looking for beginning of value"},
    {"missing value", R"({"version":})", "invalid character '}' looking for beginning of value"},
    {"raw newline in a string", "{\"version\":\"a\nb\"}",
     "invalid character '\\n' in string literal"},
    {"raw tab in a key", "{\"ver\tsion\":\"1\"}", "invalid character '\\t' in string literal"},
    {"raw NUL in a skipped string", "{\"x\":\"\x00\"}"s,
     "invalid character '\\x00' in string literal"},
    {"raw control byte in an entry", "{\"files\":[{\"path\":\"\x1f\"}]}",
     "invalid character '\\x1f' in string literal"},
    {"unknown escape", R"({"version":"\x41"})", "invalid character 'x' in string escape code"},
    {"escaped single quote", R"({"x":"\'"})", "invalid character '\\'' in string escape code"},
    {"bad escape after a high surrogate", R"({"version":"\ud800\a"})",
     "invalid character 'a' in string escape code"},
    {"bad hex digit", R"({"version":"\u12g4"})",
     "invalid character 'g' in \\u hexadecimal character escape"},
    {"bad hex digit in a skipped key", R"({"\u00"":1})",
     "invalid character '\"' in \\u hexadecimal character escape"},
    {"bad hex digit after a high surrogate", R"({"version":"\ud800\uZ000"})",
     "invalid character 'Z' in \\u hexadecimal character escape"},
    {"bad literal true", R"({"version":trUe})",
     "invalid character 'U' in literal true (expecting 'u')"},
    {"bad literal false", R"({"x":fxlse})",
     "invalid character 'x' in literal false (expecting 'a')"},
    {"short literal false", R"({"x":fals})",
     "invalid character '}' in literal false (expecting 'e')"},
    {"bad literal null", R"({"files":[nul]})",
     "invalid character ']' in literal null (expecting 'l')"},
    {"top-level bad literal", "tx", "invalid character 'x' in literal true (expecting 'r')"},
    {"minus without digits", R"({"x":-})", "invalid character '}' in numeric literal"},
    {"top-level minus without digits", "-x", "invalid character 'x' in numeric literal"},
    {"plus sign", R"({"x":+1})", "invalid character '+' looking for beginning of value"},
    {"leading dot", R"({"x":.5})", "invalid character '.' looking for beginning of value"},
    {"leading zero", R"({"x":01})", "invalid character '1' after object key:value pair"},
    {"leading zero in an array", R"({"x":[-00]})", "invalid character '0' after array element"},
    {"dot without digits", R"({"x":1.})",
     "invalid character '}' after decimal point in numeric literal"},
    {"dot then exponent", R"({"x":1.e5})",
     "invalid character 'e' after decimal point in numeric literal"},
    {"exponent without digits", R"({"x":1e})",
     "invalid character '}' in exponent of numeric literal"},
    {"signed exponent without digits", R"({"version":2E-})",
     "invalid character '}' in exponent of numeric literal"},
    {"hexadecimal number", R"({"x":0x10})", "invalid character 'x' after object key:value pair"},
    {"NaN", R"({"x":NaN})", "invalid character 'N' looking for beginning of value"},
    {"comment", "{/* c */}", "invalid character '/' looking for beginning of object key string"},
    {"quote after an element", R"({"files":[{}"x"]})",
     "invalid character '\"' after array element"},
};

void PrintTo(const Rejected& c, std::ostream* os) {
  *os << c.name;
}

class DecodeRejected : public ::testing::TestWithParam<Rejected> {};

TEST_P(DecodeRejected, FailsWithTheText) {
  const Rejected& c = GetParam();
  for (std::size_t piece : kPieces) {
    SCOPED_TRACE(piece == kWhole ? "one block" : "pieces of " + std::to_string(piece));
    Result<Manifest> got = decodeText(c.doc, piece);
    ASSERT_FALSE(got.ok()) << ::testing::PrintToString(*got);
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_EQ(got.error().cause(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeRejected, ::testing::ValuesIn(kRejected),
                         [](const auto& info) { return caseName(info.param.name); });

// "retired", decoded by the rules of "files"; a document without it decodes as the tables above.
Manifest withRetired(std::vector<RetiredFile> retired, std::vector<ManifestFile> files = {}) {
  Manifest m = withFiles("1", std::move(files));
  m.Retired = std::move(retired);
  return m;
}

const Accepted kRetiredAccepted[] = {
    {"retired entries in order, one path twice",
     R"({"version":"1","files":[],"retired":[{"path":"a.jar","sha256":"ab"},)"
     R"({"path":"sub/b.jar","sha256":"cd"},{"path":"a.jar","sha256":"ef"}]})",
     withRetired({{"a.jar", "ab"}, {"sub/b.jar", "cd"}, {"a.jar", "ef"}})},
    {"retired before files",
     R"({"retired":[{"path":"old.jar","sha256":"00"}],"version":"1",)"
     R"("files":[{"path":"new.jar","url":"u","sha256":"11"}]})",
     withRetired({{"old.jar", "00"}}, {{"new.jar", "u", "11"}})},
    {"retired null", R"({"version":"1","files":[],"retired":null})", withRetired({})},
    {"retired empty", R"({"version":"1","files":[],"retired":[]})", withRetired({})},
    {"capital keys", R"({"version":"1","files":[],"RETIRED":[{"PATH":"p","SHA256":"h"}]})",
     withRetired({{"p", "h"}})},
    {"long s folds to s in the digest's key",
     "{\"version\":\"1\",\"files\":[],\"Retired\":[{\"\xC5\xBFha256\":\"h\",\"Path\":\"p\"}]}",
     withRetired({{"p", "h"}})},
    {"null element and null fields",
     R"({"version":"1","files":[],"retired":[null,{"path":null,"sha256":null},{"path":"p"}]})",
     withRetired({{}, {}, {"p", ""}})},
    {"extra keys skipped, a url among them",
     R"({"version":"1","files":[],"retired":[{"url":"https://x/a.jar","path":"a","x":[{}],)"
     R"("sha256":"h"}],"retire":5,"retireds":"x"})",
     withRetired({{"a", "h"}})},
    {"a digest is not vetted here",
     R"({"version":"1","files":[],"retired":[{"path":"a","sha256":"not hex at all"}]})",
     withRetired({{"a", "not hex at all"}})},
    {"second retired array decoded over the first",
     R"({"version":"1","files":[],"retired":[{"path":"a","sha256":"1"},{"path":"b","sha256":"2"}],)"
     R"("Retired":[{"sha256":"3"},null,{"path":"c"}]})",
     withRetired({{"a", "3"}, {"b", "2"}, {"c", ""}})},
    {"retired null after an array empties it",
     R"({"version":"1","files":[],"retired":[{"path":"a"}],"retired":null})", withRetired({})},
    {"retired is no other list's",
     R"({"version":"1","files":[{"path":"a","url":"u","sha256":"1"}],"retired":[{"path":"b"}],)"
     R"("files":[{"sha256":"2"}]})",
     withRetired({{"b", ""}}, {{"a", "u", "2"}})},
};

INSTANTIATE_TEST_SUITE_P(Retired, DecodeAccepted, ::testing::ValuesIn(kRetiredAccepted),
                         [](const auto& info) { return caseName(info.param.name); });

const Rejected kRetiredRejected[] = {
    {"retired a string", R"({"retired":"a.jar"})",
     "json: cannot unmarshal string into field Manifest.retired of type []RetiredFile"},
    {"retired an object", R"({"RETIRED":{"path":"a"}})",
     "json: cannot unmarshal object into field Manifest.retired of type []RetiredFile"},
    {"retired a number", R"({"retired":0})",
     "json: cannot unmarshal number into field Manifest.retired of type []RetiredFile"},
    {"retired true", R"({"retired":true})",
     "json: cannot unmarshal bool into field Manifest.retired of type []RetiredFile"},
    {"element a string", R"({"retired":[{},"a.jar"]})",
     "json: cannot unmarshal string into field Manifest.retired of type RetiredFile"},
    {"element an array", R"({"retired":[[]]})",
     "json: cannot unmarshal array into field Manifest.retired of type RetiredFile"},
    {"element a number", R"({"retired":[1]})",
     "json: cannot unmarshal number into field Manifest.retired of type RetiredFile"},
    {"path a number", R"({"retired":[{"path":1}]})",
     "json: cannot unmarshal number into field RetiredFile.retired.path of type string"},
    {"sha256 an object", R"({"retired":[{"Sha256":{}}]})",
     "json: cannot unmarshal object into field RetiredFile.retired.sha256 of type string"},
    {"first type error wins, files before retired",
     R"({"files":[{"url":2}],"retired":[{"path":3}]})",
     "json: cannot unmarshal number into field ManifestFile.files.url of type string"},
    {"first type error wins, retired before files",
     R"({"retired":[{"path":3}],"files":[{"url":2}]})",
     "json: cannot unmarshal number into field RetiredFile.retired.path of type string"},
    {"syntax error after a type error in retired", R"({"retired":5,"files":[,]})",
     "invalid character ',' looking for beginning of value"},
    {"trailing comma in retired", R"({"retired":[{},]})",
     "invalid character ']' looking for beginning of value"},
    {"missing comma in retired", R"({"retired":[{} {}]})",
     "invalid character '{' after array element"},
    {"cut inside retired", R"({"version":"1","retired":[{"path":"a")", "unexpected EOF"},
};

INSTANTIATE_TEST_SUITE_P(Retired, DecodeRejected, ::testing::ValuesIn(kRetiredRejected),
                         [](const auto& info) { return caseName(info.param.name); });

TEST(ValidateManifest, RetiredEntriesAfterTheVersionAndTheFiles) {
  const std::string noFile = "manifest invalide: chaque fichier doit avoir path, url et sha256";
  const std::string noRetired =
      "manifest invalide: chaque fichier retiré doit avoir path et sha256";
  struct Case {
    const char* name;
    Manifest manifest;
    std::string error;  // empty: complete
  };
  const ManifestFile good{"a.jar", "u", "h"};
  const Case cases[] = {
      {"complete", withRetired({{"old.jar", "h"}}, {good}), ""},
      {"retired alone", withRetired({{"old.jar", "h"}}), ""},
      {"empty path", withRetired({{"old.jar", "h"}, {"", "h"}}), noRetired},
      {"empty digest", withRetired({{"old.jar", ""}}), noRetired},
      {"both empty", withRetired({{}}), noRetired},
      {"an incomplete file first", withRetired({{}}, {{"a.jar", "", "h"}}), noFile},
      {"no version first",
       [] {
         Manifest m = withRetired({{}});
         m.Version.clear();
         return m;
       }(),
       "manifest sans version"},
  };
  for (const Case& c : cases) {
    Status st = validateManifest(c.manifest);
    EXPECT_EQ(st ? std::string() : st.error().text(), c.error) << c.name;
  }
}

// A manifest of `count` entries, several blocks long for large counts.
std::string bigManifest(std::size_t count) {
  std::string doc = R"({"version":"big","files":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) doc += ",\n";
    std::string n = std::to_string(i);
    doc += R"({"path":"mods/m)" + n + R"(-\u00e9.jar","url":"https://cdn.example/m)" + n +
           "\xC3\xA9" + R"(.jar","sha256":")" + std::string(64 - n.size(), 'a') + n + "\"}";
  }
  doc += "]}";
  return doc;
}

TEST(DecodeManifest, LargeManifestAcrossBlocks) {
  const std::string doc = bigManifest(3000);
  ASSERT_GT(doc.size(), 4 * kManifestReadBlock);
  Result<Manifest> whole = decodeText(doc);
  ASSERT_THAT(whole, test::IsOk());
  ASSERT_EQ(whole->Files.size(), 3000u);
  EXPECT_EQ(whole->Files[2999].Path, "mods/m2999-\xC3\xA9.jar");
  EXPECT_EQ(whole->Files[2999].URL, "https://cdn.example/m2999\xC3\xA9.jar");
  EXPECT_EQ(whole->Files[2999].SHA256, std::string(60, 'a') + "2999");
  // Pieces that never line up with the blocks or the entries decode the same.
  for (std::size_t piece : {1u, 7u, 4093u, 32769u}) {
    Result<Manifest> cut = decodeText(doc, piece);
    ASSERT_THAT(cut, test::IsOk());
    EXPECT_TRUE(*cut == *whole) << "pieces of " << piece;
  }
}

// Within 32 MiB a document can still decode to much more than it is: an entry kept for each
// 5-byte "null," (96 bytes each), three bytes of U+FFFD for each byte that is not UTF-8. What the
// decoder keeps is held to its room, its lists and texts alike; real releases fit with room to
// spare.
TEST(DecodeManifest, WhatItKeepsStaysWithinItsRoom) {
  auto nulls = [](const char* key, std::size_t n) {
    std::string doc = std::string(R"({"version":"v",")") + key + R"(":[)";
    for (std::size_t i = 0; i < n; ++i) doc += i ? ",null" : "null";
    return doc + "]}";
  };
  const std::string invalid(20u << 20, '\xFF');  // 60 MiB of U+FFFD once decoded
  struct Case {
    const char* name;
    std::string doc;
  };
  const Case tooLarge[] = {
      {"nulls in files", nulls("files", 800000)},
      {"nulls in retired", nulls("retired", 800000)},
      {"a version that is not UTF-8", R"({"version":")" + invalid + R"("})"},
      {"a key that is not UTF-8", R"({")" + invalid + R"(":1,"version":"v"})"},
  };
  for (const Case& c : tooLarge) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.doc.size(), kMaxManifestBytes);
    Result<Manifest> got = decodeText(c.doc);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), kManifestTooLarge);
  }
  // Below the room: 300,000 entries of nulls, a 12 MiB text of U+FFFD, 100,000 real entries.
  Result<Manifest> fewer = decodeText(nulls("files", 300000));
  ASSERT_THAT(fewer, test::IsOk());
  EXPECT_EQ(fewer->Files.size(), 300000u);
  Result<Manifest> shorter =
      decodeText(R"({"version":")" + std::string(4u << 20, '\xFF') + R"("})");
  ASSERT_THAT(shorter, test::IsOk());
  EXPECT_EQ(shorter->Version.size(), 12u << 20);
  Result<Manifest> real = decodeText(bigManifest(100000));
  ASSERT_THAT(real, test::IsOk());
  EXPECT_EQ(real->Files.size(), 100000u);
}

TEST(DecodeManifest, DeepNestingInSkippedValues) {
  const std::size_t depth = 200000;
  std::string nested = std::string(depth, '[') + std::string(depth, ']');
  Result<Manifest> ok = decodeText(R"({"x":)" + nested + R"(,"version":"v"})");
  ASSERT_THAT(ok, test::IsOk());
  EXPECT_EQ(ok->Version, "v");

  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += R"({"a":)";
  Result<Manifest> cut = decodeText(R"({"files":[{"x":)" + objects + "1");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text(), "unexpected EOF");

  Result<Manifest> typed = decodeText(R"({"version":)" + nested + "}");
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().text(),
            "json: cannot unmarshal array into field Manifest.version of type string");
}

// The first value ends at `end` (one past its last byte); whatever follows must never be read
// beyond the piece that holds that end.
TEST(DecodeManifest, ReadsNoFurtherThanTheBlockHoldingTheEnd) {
  const std::string value = R"({"version":"1","files":[{"path":"a","url":"u","sha256":"h"}]})";
  const std::string doc = value + R"( {"version":"2"} trailing bytes that must stay unread)";
  for (std::size_t piece = 1; piece <= doc.size(); ++piece) {
    PieceReader reader(doc, piece);
    // Reading past the value's block would hit this failure.
    std::size_t blockEnd = (value.size() + piece - 1) / piece * piece;
    reader.failAfter(std::min(blockEnd, doc.size()), Error("read past the value"));
    Result<Manifest> got = decodeManifest(reader);
    ASSERT_THAT(got, test::IsOk()) << "pieces of " << piece;
    EXPECT_EQ(got->Version, "1");
    EXPECT_EQ(reader.delivered, std::min(blockEnd, doc.size())) << "pieces of " << piece;
  }
}

TEST(DecodeManifest, AsksForWholeBlocks) {
  std::string doc = bigManifest(1000);
  const std::size_t valueSize = doc.size();
  doc += std::string(3 * kManifestReadBlock, ' ') + "{}";
  PieceReader reader(doc);
  Result<Manifest> got = decodeManifest(reader);
  ASSERT_THAT(got, test::IsOk());
  for (std::size_t asked : reader.requests) EXPECT_EQ(asked, kManifestReadBlock);
  EXPECT_EQ(reader.requests.size(), (valueSize + kManifestReadBlock - 1) / kManifestReadBlock);
}

// A top-level scalar has no closing byte: a number needs the byte after it, or the end.
TEST(DecodeManifest, TopLevelNumberLooksOneByteFurther) {
  const Error failure("read tcp 10.0.0.1:443: connection reset by peer");
  struct Case {
    std::string doc;
    std::size_t failAt;
    std::string want;
  };
  const Case cases[] = {
      {"123", 3, failure.text()},
      {"123 ", 4, "json: cannot unmarshal number into value of type Manifest"},
      {"1.5e3", 5, failure.text()},
      {"null", 4, ""},  // null is complete at its last letter
      {"true", 4, "json: cannot unmarshal bool into value of type Manifest"},
  };
  for (const Case& c : cases) {
    PieceReader reader(c.doc, 1);
    reader.failAfter(c.failAt, failure);
    Result<Manifest> got = decodeManifest(reader);
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.doc;
    } else {
      ASSERT_FALSE(got.ok()) << c.doc;
      EXPECT_EQ(got.error().text(), c.want) << c.doc;
    }
  }
}

TEST(DecodeManifest, ReadErrorInsideTheValueIsReturnedUnchanged) {
  const Error cause("connection reset by peer", 104);
  const Error failure = errorf("read tcp 10.0.0.1:443: %w", cause);
  // Multi-byte characters, escapes and a number so that the failure strikes inside each of them.
  const std::string doc =
      "  {\"version\":\"\xE2\x82\xAC\\ud83d\\ude00\",\"x\":[-1.5e3,true],\"files\":[{\"path\":"
      "\"\xF0\x9F\x98\x80\"}]}";
  for (std::size_t piece : {1u, 3u, 1000u}) {
    for (std::size_t at = 0; at < doc.size(); ++at) {
      PieceReader reader(doc, piece);
      reader.failAfter(at, failure);
      Result<Manifest> got = decodeManifest(reader);
      ASSERT_FALSE(got.ok()) << "failure after " << at << " bytes";
      EXPECT_EQ(got.error().text(), failure.text());
      EXPECT_EQ(got.error().sysCode(), failure.sysCode());
      ASSERT_NE(got.error().cause(), nullptr);
      EXPECT_EQ(got.error().root().sysCode(), 104);
    }
    // Once the value is whole, a failing read after it is never made.
    PieceReader reader(doc, piece);
    reader.failAfter(doc.size(), failure);
    EXPECT_TRUE(decodeManifest(reader).ok());
  }
}

// The syntax error in data already read comes before a read failure that follows it, and a read
// failure before a type error that was already met.
TEST(DecodeManifest, OrderOfFailures) {
  const Error failure("read: stream cut");
  {
    PieceReader reader(R"({"version":"1",} {"version":"2"})", 100);
    reader.failAfter(20, failure);
    Result<Manifest> got = decodeManifest(reader);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(),
              "invalid character '}' looking for beginning of object key string");
  }
  {
    PieceReader reader(R"({"version":1,"files":[]})", 100);
    reader.failAfter(14, failure);
    Result<Manifest> got = decodeManifest(reader);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), failure.text());
  }
  {
    PieceReader reader("   ", 1);
    reader.failAfter(2, failure);
    Result<Manifest> got = decodeManifest(reader);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), failure.text());
  }
}

}  // namespace
}  // namespace tessaril
