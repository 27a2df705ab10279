// The bridge's messages. Page to backend, one JSON object per message:
//   {"kind":"call","id":"<call id>","method":"App.VerifyFile","args":[...]}
//   {"kind":"ready"}                      (the bridge script has run)
// Backend to page, handed to the page's receiver as one JSON text:
//   {"kind":"answer","id":"<call id>","result":<json>}   or   ...,"error":"<text>"}
//   {"kind":"event","name":"update-progress","data":[...]}
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/binding.hpp"

namespace tessaril::shell {

// Larger page messages are not read at all; the page side refuses to send them.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

struct CallMessage {
  std::string id;
  std::string method;
  nlohmann::json args;
};
struct ReadyMessage {};
// A message that cannot be run. With a call identifier the page is answered with `error`;
// without one it is dropped.
struct BadMessage {
  std::optional<std::string> id;
  std::string error;
};
using PageMessage = std::variant<CallMessage, ReadyMessage, BadMessage>;

PageMessage decodePageMessage(std::string_view text);

std::string encodeAnswer(std::string_view id, const Answer& answer);
// `dataJson` must be a JSON array (the event's data arguments); returns nothing otherwise.
std::optional<std::string> encodeEvent(std::string_view name, std::string_view dataJson);

// The script that hands one backend message to the page's receiver. The message travels as a
// JavaScript string literal, with U+2028 and U+2029 escaped so no engine reads them as line ends.
std::string pageDeliveryScript(std::string_view messageJson);

}  // namespace tessaril::shell
