// WebView2's resource contexts, as the record names them and as the browser's resource types
// map onto them.
#pragma once

#include <WebView2.h>

#include <string>

namespace tessaril::standin {

// "document", "script", ... ("all" for the filter that takes every context).
const char* contextName(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
// The context of a DevTools resource type ("Document", "XHR", ...); "other" for one it lacks.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT contextOf(const std::string& resourceType);

}  // namespace tessaril::standin
