#include "resource_context.hpp"

#include <iterator>
#include <utility>

namespace tessaril::standin {

const char* contextName(COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) {
  static const char* names[] = {"all",          "document",
                                "stylesheet",   "image",
                                "media",        "font",
                                "script",       "xhr",
                                "fetch",        "text-track",
                                "event-source", "websocket",
                                "manifest",     "signed-exchange",
                                "ping",         "csp-violation-report",
                                "other"};
  return c >= 0 && c < static_cast<int>(std::size(names)) ? names[c] : "?";
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT contextOf(const std::string& resourceType) {
  static const std::pair<const char*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> map[] = {
      {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
      {"EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
      {"WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
      {"Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
      {"SignedExchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
      {"Ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
      {"CSPViolationReport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
  };
  for (const auto& [name, context] : map) {
    if (resourceType == name) return context;
  }
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

}  // namespace tessaril::standin
