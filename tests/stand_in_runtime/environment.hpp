// ICoreWebView2Environment, made by the loader's one entry that makes the stand-in's objects: it
// reaches the browser, then makes the controllers and the responses.
#pragma once

#include <WebView2.h>

namespace tessaril::standin {

// CreateCoreWebView2EnvironmentWithOptions behind the loader export.
HRESULT createEnvironment(PCWSTR browserFolder, PCWSTR userDataFolder,
                          ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace tessaril::standin
