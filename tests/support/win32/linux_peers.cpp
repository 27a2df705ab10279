// nghttpd, tinyproxy and Chromium for a Windows test under Wine: they are Linux programs, which a
// Windows program can neither start nor watch, so the Linux launcher of the test run starts them
// (tests/peer_launcher, scripts/windows/peer-launcher). The folder it keeps its address in is
// named by TESSARIL_LINUX_PEERS. Paths cross between the two sides through Wine's own
// conversions, so the server reads the test's files and the test reads the server's log.
#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/chromium.hpp"
#include "support/env.hpp"
#include "support/nghttpd.hpp"
#include "support/socket.hpp"
#include "support/tinyproxy.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::test {
namespace {

// Wine's kernel32 exports; Windows has neither.
using ToUnix = char*(__cdecl*)(const wchar_t*);
using ToDos = wchar_t*(__cdecl*)(const char*);

template <typename F>
F wineExport(const char* name) {
  FARPROC f = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name);
  if (!f) throw std::runtime_error("the test's Linux servers need Wine: no " + std::string(name));
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}

std::string unixPath(const std::string& windowsPath) {
  auto toUnix = wineExport<ToUnix>("wine_get_unix_file_name");
  std::wstring wide = sys::widen(windowsPath).value_or(L"");
  char* path = toUnix(wide.c_str());
  if (!path) throw std::runtime_error("no Linux path for " + windowsPath);
  std::string out(path);
  ::HeapFree(::GetProcessHeap(), 0, path);
  return out;
}

std::string windowsPath(const std::string& unixPath) {
  auto toDos = wineExport<ToDos>("wine_get_dos_file_name");
  wchar_t* path = toDos(unixPath.c_str());
  if (!path) throw std::runtime_error("no Windows path for " + unixPath);
  std::string out = sys::narrow(path);
  ::HeapFree(::GetProcessHeap(), 0, path);
  return out;
}

// Asks the launcher for a server; the connection lives as long as the server.
struct Launched {
  sock::Socket connection = sock::kNoSocket;
  int port = 0;
  std::string logFile;  // Windows path

  Launched(const std::string& request) {
    const std::string hint =
        ": the Linux servers of the Windows tests are started by the Linux tree's CTest "
        "(scripts/test -L windows)";
    auto folder = getEnv("TESSARIL_LINUX_PEERS");
    if (!folder) throw std::runtime_error("TESSARIL_LINUX_PEERS is not set" + hint);
    std::istringstream address(readFile(windowsPath(*folder + "/launcher")).value_or(""));
    int launcherPort = 0;
    std::string token;
    if (!(address >> launcherPort >> token))
      throw std::runtime_error("no launcher address in " + *folder + "/launcher" + hint);
    connection = sock::connectLoopback(launcherPort);
    std::string reply;
    char c;
    if (sock::sendAll(connection, token + "\t" + request + "\n"))
      while (sock::receive(connection, &c, 1) == 1 && c != '\n') reply += c;
    auto tab = reply.find('\t');
    auto tab2 = reply.find('\t', tab == std::string::npos ? tab : tab + 1);
    if (reply.substr(0, tab) != "ok" || tab2 == std::string::npos) {
      sock::closeSocket(connection);
      throw std::runtime_error("the launcher did not start it: " + reply);
    }
    port = std::stoi(reply.substr(tab + 1, tab2 - tab - 1));
    logFile = windowsPath(reply.substr(tab2 + 1));
  }
  ~Launched() { sock::closeSocket(connection); }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;
};

}  // namespace

struct Nghttpd::Running : Launched {
  using Launched::Launched;
};

Nghttpd::Nghttpd(std::string docroot, std::string keyFile, std::string certFile)
    : running_(std::make_unique<Running>("nghttpd\t" + unixPath(docroot) + "\t" +
                                         unixPath(keyFile) + "\t" + unixPath(certFile))) {
  port_ = running_->port;
  logFile_ = running_->logFile;
}

Nghttpd::~Nghttpd() = default;

struct Tinyproxy::Running : Launched {
  using Launched::Launched;
};

Tinyproxy::Tinyproxy(std::map<std::string, std::string> hosts)
    : running_(std::make_unique<Running>("tinyproxy\t" + hostsText(hosts))) {
  port_ = running_->port;
  logFile_ = running_->logFile;
}

Tinyproxy::~Tinyproxy() = default;

struct Chromium::Running : Launched {
  using Launched::Launched;
};

Chromium::Chromium() : running_(std::make_unique<Running>("chromium")) {
  port_ = running_->port;
  logFile_ = running_->logFile;
}

Chromium::~Chromium() = default;

}  // namespace tessaril::test
