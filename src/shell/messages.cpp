#include "shell/messages.hpp"

namespace tessaril::shell {

using nlohmann::json;

PageMessage decodePageMessage(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return BadMessage{std::nullopt, "message too large"};
  json m = json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) {
    return BadMessage{std::nullopt, "message is not a JSON object"};
  }
  auto kind = m.find("kind");
  if (kind == m.end() || !kind->is_string()) return BadMessage{std::nullopt, "message has no kind"};
  if (*kind == "ready") return ReadyMessage{};
  if (*kind != "call") return BadMessage{std::nullopt, "unknown message kind"};

  auto id = m.find("id");
  if (id == m.end() || !id->is_string()) return BadMessage{std::nullopt, "call has no identifier"};
  BadMessage bad{id->get<std::string>(), {}};
  auto method = m.find("method");
  if (method == m.end() || !method->is_string()) {
    bad.error = "call names no method";
    return bad;
  }
  auto args = m.find("args");
  CallMessage call{*bad.id, method->get<std::string>(), json::array()};
  // A missing argument list is an empty one; anything else but an array is refused by invoke.
  if (args != m.end()) call.args = std::move(*args);
  return call;
}

std::string encodeAnswer(std::string_view id, const Answer& answer) {
  std::string out = R"({"kind":"answer","id":)";
  out += encodeJson(std::string(id));
  if (answer.failed) {
    out += R"(,"error":)";
    out += encodeJson(answer.text);
  } else {
    out += R"(,"result":)";
    out += answer.text;
  }
  out += '}';
  return out;
}

std::optional<std::string> encodeEvent(std::string_view name, std::string_view dataJson) {
  json data = json::parse(dataJson, nullptr, false);
  if (!data.is_array()) return std::nullopt;
  std::string out = R"({"kind":"event","name":)";
  out += encodeJson(std::string(name));
  out += R"(,"data":)";
  out += dataJson;
  out += '}';
  return out;
}

std::string pageDeliveryScript(std::string_view messageJson) {
  // The JSON text becomes a string literal: dump escapes quotes, backslashes and control
  // characters and replaces invalid UTF-8; the two separators are escaped by hand.
  std::string literal = encodeJson(std::string(messageJson));
  std::string escaped;
  escaped.reserve(literal.size() + 16);
  for (std::size_t i = 0; i < literal.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    if (static_cast<unsigned char>(literal[i]) == 0xE2 && i + 2 < literal.size() &&
        static_cast<unsigned char>(literal[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(literal[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(literal[i + 2]) == 0xA9)) {
      escaped += static_cast<unsigned char>(literal[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    escaped += literal[i];
  }
  return "window.__tessarilReceive&&window.__tessarilReceive(" + escaped + ");";
}

}  // namespace tessaril::shell
