// Windows: the current user's Internet settings as WinHTTP reads them (Internet Options, or the
// administrator's policy), and WinHTTP's own automatic configuration (a PAC script, WPAD).
// winhttp.dll is not a Known DLL: it is loaded on first use, from the system folder only, and
// only by a process that follows the system's settings at all.
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on
#include "net/system_proxy.hpp"

#include <string>
#include <type_traits>

#include "net/http.hpp"
#include "sys/win32/system_message.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::net {
namespace {

struct WinHttp {
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) currentUserConfig = nullptr;
  decltype(&::WinHttpOpen) open = nullptr;
  decltype(&::WinHttpGetProxyForUrl) proxyForUrl = nullptr;

  // The functions, or none of them when the library cannot be loaded.
  static const WinHttp& get() {
    static const WinHttp functions = [] {
      WinHttp f;
      HMODULE module = ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (!module) return f;
      auto find = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            reinterpret_cast<void*>(::GetProcAddress(module, name)));
      };
      find(f.currentUserConfig, "WinHttpGetIEProxyConfigForCurrentUser");
      find(f.open, "WinHttpOpen");
      find(f.proxyForUrl, "WinHttpGetProxyForUrl");
      if (!f.currentUserConfig || !f.open || !f.proxyForUrl) f = WinHttp{};
      return f;
    }();
    return functions;
  }
};

std::string takeString(LPWSTR text) {
  if (!text) return {};
  std::string out = sys::narrow(text);
  ::GlobalFree(text);
  return out;
}

// The session the automatic configuration runs in. Opened once and never closed: a lookup that
// did not answer in time may still be using it.
HINTERNET autoProxySession() {
  static const HINTERNET session = [] {
    const std::wstring agent = sys::widenForDisplay(kUserAgentProduct);
    return WinHttp::get().open(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
  }();
  return session;
}

AutoProxyAnswer failure(DWORD code, const std::string& which) {
  switch (code) {
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
      // The usual answer outside a network that publishes one: nothing worth telling.
      return {std::nullopt, "", true};
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      return {std::nullopt, which + " could not be downloaded", true};
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return {std::nullopt, which + " is not at an http or https address", true};
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
      return {std::nullopt, which + " failed while it ran", false};
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
      return {std::nullopt, which + " found no proxy for this address", false};
    default:
      return {std::nullopt, which + " failed (WinHTTP error " + std::to_string(code) + ")", false};
  }
}

class WinHttpSystemProxy final : public SystemProxySource {
 public:
  SystemProxySettings settings() override {
    SystemProxySettings s;
    const WinHttp& winhttp = WinHttp::get();
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!winhttp.currentUserConfig || !winhttp.currentUserConfig(&config)) return s;
    s.autoDetect = config.fAutoDetect != FALSE;
    s.autoConfigUrl = takeString(config.lpszAutoConfigUrl);
    s.proxyServer = takeString(config.lpszProxy);
    s.bypass = takeString(config.lpszProxyBypass);
    return s;
  }

  AutoProxyAnswer autoProxyFor(const std::string& url,
                               const SystemProxySettings& settings) override {
    HINTERNET session = WinHttp::get().proxyForUrl ? autoProxySession() : nullptr;
    if (!session)
      return {std::nullopt,
              "WinHTTP cannot run the proxy auto-configuration: " +
                  sys::systemMessage(::GetLastError()),
              true};
    auto target = sys::widen(url);
    if (!target) return {std::nullopt, "the address is not valid UTF-8", false};
    // Windows' own order: what auto-detection finds, then the script the settings name.
    AutoProxyAnswer answer{std::nullopt, "", true};
    if (settings.autoDetect) {
      answer =
          lookup(session, *target, nullptr, "the proxy auto-configuration found by auto-detection");
      if (answer.proxies) return answer;
    }
    if (!settings.autoConfigUrl.empty()) {
      auto script = sys::widen(settings.autoConfigUrl);
      if (!script) return {std::nullopt, "the proxy auto-configuration address is not valid", true};
      answer = lookup(session, *target, script->c_str(),
                      "the proxy auto-configuration script " + settings.autoConfigUrl);
    }
    return answer;
  }

 private:
  static AutoProxyAnswer lookup(HINTERNET session, const std::wstring& url, const wchar_t* script,
                                const std::string& which) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (script) {
      options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = script;
    } else {
      options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // A script served behind the network's sign-in is fetched with the user's credentials.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttp::get().proxyForUrl(session, url.c_str(), &options, &info))
      return failure(::GetLastError(), which);
    std::string proxies = takeString(info.lpszProxy);
    takeString(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxies.empty()) proxies = "DIRECT";
    return {proxies, "", false};
  }
};

}  // namespace

std::shared_ptr<SystemProxySource> systemProxySource() {
  return std::make_shared<WinHttpSystemProxy>();
}

}  // namespace tessaril::net
