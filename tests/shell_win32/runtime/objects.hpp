// The stand-in's WebView2 objects, reached from the loader's one entry that makes them.
#pragma once

#include <WebView2.h>

namespace tessaril::standin {

// CreateCoreWebView2EnvironmentWithOptions behind the loader export.
HRESULT createEnvironment(PCWSTR browserFolder, PCWSTR userDataFolder,
                          ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace tessaril::standin
