// Fuzz target for the bridge's page messages. The input is one message as the page would send it,
// handed to a ready bridge whose tasks and dispatch queue all run at once on this thread. Besides
// crashes, hangs and leaks it checks that:
// - only a call with a text identifier gets an answer, exactly one, under that identifier; every
//   other message (unreadable, no identifier, "ready", an unknown kind) runs and answers nothing;
// - a call naming a bound operation runs it once with exactly its declared number of text
//   arguments, as sent (null as the empty text), and answers with what it returned; or, when the
//   arguments do not fit, runs nothing and is rejected with "error parsing arguments: ...";
// - a call naming no bound operation runs nothing and is rejected;
// - every script handed to the page is the receiver call with one string literal that a
//   JavaScript engine reads back as the JSON answer: only escaped quotes, backslashes and control
//   characters, no raw NUL (the Windows web view takes the script as a NUL-terminated string), no
//   raw U+2028/U+2029, well-formed UTF-8. The script is run, never put into a document, so
//   "</script>" and the like are harmless in it and not checked.
#include "shell/bridge.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "shell/messages.hpp"

namespace {

using nlohmann::json;
using namespace tessaril;
using namespace tessaril::shell;

// The three answer shapes of a bound operation.
enum class Shape { Value, Status, Both };

struct Run {
  std::string name;
  std::vector<std::string> args;
};
std::vector<Run> ran;
std::vector<std::string> scripts;

// What every test operation does, so the answer can be foretold: it fails when its first argument
// starts with "!" (an error-alone operation without arguments always fails), and its text is its
// arguments joined, so whatever the page sent comes back in the answer.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : "|") + a;
  return out;
}
bool fails(Shape shape, const std::vector<std::string>& args) {
  return args.empty() ? shape == Shape::Status : args[0].starts_with("!");
}

template <std::size_t>
using Text = std::string;

template <std::size_t... I>
Method methodOf(std::string name, Shape shape, std::index_sequence<I...>) {
  auto record = [name](std::vector<std::string> args) {
    ran.push_back({name, args});
    return args;
  };
  switch (shape) {
    case Shape::Value: return Method::of([record](Text<I>... a) { return joined(record({a...})); });
    case Shape::Status:
      return Method::of([record](Text<I>... a) -> Status {
        std::vector<std::string> args = record({a...});
        if (fails(Shape::Status, args)) return errorf("failed: %s", joined(args));
        return {};
      });
    case Shape::Both: break;
  }
  return Method::of([record](Text<I>... a) -> Result<std::string> {
    std::vector<std::string> args = record({a...});
    if (fails(Shape::Both, args)) return errorf("failed: %s", joined(args));
    return joined(args);
  });
}

struct Op {
  std::string object;
  std::string name;
  Shape shape;
  std::size_t arity;
  std::string full() const { return object + "." + name; }
};

const std::vector<Op>& ops() {
  static const std::vector<Op> list = [] {
    std::vector<Op> l;
    const std::pair<Shape, const char*> shapes[] = {
        {Shape::Value, "Value"}, {Shape::Status, "Status"}, {Shape::Both, "Both"}};
    for (auto [shape, prefix] : shapes) {
      for (std::size_t n = 0; n <= 3; ++n) {
        l.push_back({"App", prefix + std::to_string(n), shape, n});
      }
    }
    // A second object, with a name that the first one also binds.
    l.push_back({"Tools", "Value1", Shape::Value, 1});
    return l;
  }();
  return list;
}

Method methodFor(const Op& op) {
  switch (op.arity) {
    case 0: return methodOf(op.full(), op.shape, std::make_index_sequence<0>{});
    case 1: return methodOf(op.full(), op.shape, std::make_index_sequence<1>{});
    case 2: return methodOf(op.full(), op.shape, std::make_index_sequence<2>{});
    default: return methodOf(op.full(), op.shape, std::make_index_sequence<3>{});
  }
}

const Bindings& bindings() {
  static const Bindings b = [] {
    std::vector<BoundObject> objects;
    for (const Op& op : ops()) {
      if (objects.empty() || objects.back().name != op.object) objects.push_back({op.object, {}});
      objects.back().methods.emplace_back(op.name, methodFor(op));
    }
    Result<Bindings> r = Bindings::create(objects);
    FUZZ_CHECK(r.ok());
    return std::move(*r);
  }();
  return b;
}

const Op* findOp(std::string_view full) {
  for (const Op& op : ops()) {
    if (op.full() == full) return &op;
  }
  return nullptr;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 if there is none.
std::size_t utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if (b(0) < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b(0) >= 0xC2 && b(0) <= 0xDF) {
    n = 2;
  } else if (b(0) >= 0xE0 && b(0) <= 0xEF) {
    n = 3;
    if (b(0) == 0xE0) lo = 0xA0;
    if (b(0) == 0xED) hi = 0x9F;  // no surrogates
  } else if (b(0) >= 0xF0 && b(0) <= 0xF4) {
    n = 4;
    if (b(0) == 0xF0) lo = 0x90;
    if (b(0) == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// Reads a script handed to the page the way the engine does and returns the text that the
// receiver gets; aborts on anything that would not reach it as that one string.
std::string receivedText(const std::string& script) {
  static constexpr std::string_view head = "window.__tessarilReceive&&window.__tessarilReceive(\"";
  static constexpr std::string_view tail = "\");";
  FUZZ_CHECK(script.size() >= head.size() + tail.size());
  FUZZ_CHECK(script.starts_with(head) && script.ends_with(tail));
  const std::string_view body =
      std::string_view(script).substr(head.size(), script.size() - head.size() - tail.size());
  std::string out;
  for (std::size_t i = 0; i < body.size();) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    // Raw control characters (NUL and line ends among them) and a bare quote would end the
    // literal or the script early.
    FUZZ_CHECK(c >= 0x20 && c != '"');
    if (c != '\\') {
      const std::size_t n = utf8Length(body.substr(i));
      FUZZ_CHECK(n > 0);
      const std::string_view ch = body.substr(i, n);
      FUZZ_CHECK(ch != "\xE2\x80\xA8" && ch != "\xE2\x80\xA9");
      out += ch;
      i += n;
      continue;
    }
    FUZZ_CHECK(i + 1 < body.size());
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::optional<std::uint32_t> u = hex4(body, i);
        FUZZ_CHECK(u);
        i += 4;
        std::uint32_t code = *u;
        if (code >= 0xD800 && code <= 0xDBFF) {
          FUZZ_CHECK(i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u');
          std::optional<std::uint32_t> low = hex4(body, i + 2);
          FUZZ_CHECK(low && *low >= 0xDC00 && *low <= 0xDFFF);
          i += 6;
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        } else {
          FUZZ_CHECK(code < 0xDC00 || code > 0xDFFF);  // no lone surrogate
        }
        appendUtf8(out, code);
        break;
      }
      default: FUZZ_CHECK(false && "unknown escape");
    }
  }
  return out;
}

// The page side's reading of an answer: the rejection text, or the result.
struct PageAnswer {
  std::string id;
  std::optional<std::string> error;
  json result;
};

PageAnswer readAnswer(const std::string& script) {
  const json m = json::parse(receivedText(script), nullptr, false);
  FUZZ_CHECK(m.is_object());
  FUZZ_CHECK(m.size() == 3 && m.contains("kind") && m["kind"] == "answer");
  FUZZ_CHECK(m.contains("id") && m["id"].is_string());
  PageAnswer a{m["id"].get<std::string>(), std::nullopt, nullptr};
  if (m.contains("error")) {
    FUZZ_CHECK(m["error"].is_string() && !m["error"].get<std::string>().empty());
    a.error = m["error"].get<std::string>();
  } else {
    FUZZ_CHECK(m.contains("result"));
    a.result = m["result"];
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Made on this thread, so it is the UI thread and posted items run at once; the wake-up runs
  // them at once too should anything be posted from elsewhere.
  static const std::shared_ptr<DispatchQueue> queue =
      std::make_shared<DispatchQueue>([] { queue->runPending(); });
  ran.clear();
  scripts.clear();

  auto bridge = Bridge::create(
      bindings(), queue, [](const std::string& script) { scripts.push_back(script); },
      [](std::function<void()> task) { task(); });
  bridge->receive(R"({"kind":"ready"})");
  bridge->receive(text);
  FUZZ_CHECK(bridge.use_count() == 1);  // no task kept it

  // An independent reading of the message, from the format the page side sends.
  const json m = json::parse(text, nullptr, false);
  const bool isCall = !m.is_discarded() && m.is_object() && m.contains("kind") &&
                      m["kind"] == "call" && m.contains("id") && m["id"].is_string();
  if (!isCall) {
    FUZZ_CHECK(ran.empty() && scripts.empty());
    return 0;
  }
  FUZZ_CHECK(scripts.size() == 1);
  const PageAnswer answer = readAnswer(scripts[0]);
  FUZZ_CHECK(answer.id == m["id"].get<std::string>());

  const Op* op = m.contains("method") && m["method"].is_string()
                     ? findOp(m["method"].get<std::string>())
                     : nullptr;
  if (!op) {
    FUZZ_CHECK(ran.empty() && answer.error);
    return 0;
  }

  // By reference: a copy of a deeply nested value would recurse.
  static const json none = json::array();
  const json& args = m.contains("args") ? m["args"] : none;
  bool fit = args.is_array() && args.size() == op->arity;
  std::vector<std::string> sent;
  for (std::size_t i = 0; fit && i < args.size(); ++i) {
    if (args[i].is_string()) {
      sent.push_back(args[i].get<std::string>());
    } else {
      fit = args[i].is_null();
      sent.emplace_back();
    }
  }
  if (!fit) {
    FUZZ_CHECK(ran.empty() && answer.error);
    FUZZ_CHECK(answer.error->starts_with("error parsing arguments: "));
    if (args.is_array() && args.size() != op->arity) {
      FUZZ_CHECK(*answer.error == "error parsing arguments: received " +
                                      std::to_string(args.size()) + " arguments to method '" +
                                      op->full() + "', expected " + std::to_string(op->arity));
    }
    return 0;
  }

  FUZZ_CHECK(ran.size() == 1 && ran[0].name == op->full() && ran[0].args == sent);
  if (op->shape != Shape::Value && fails(op->shape, sent)) {
    FUZZ_CHECK(answer.error == "failed: " + joined(sent));
  } else {
    FUZZ_CHECK(!answer.error);
    if (op->shape == Shape::Status) {
      FUZZ_CHECK(answer.result.is_null());
    } else {
      FUZZ_CHECK(answer.result.is_string() && answer.result.get<std::string>() == joined(sent));
    }
  }
  return 0;
}
