// Child processes on Windows; the listening port is read from the system's TCP table.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/process.hpp"
#include "support/socket.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::test {
namespace {

// Process handles by process id: the class holds the id only.
std::mutex handlesMutex;
std::map<long, HANDLE> handles;

HANDLE processHandle(long pid) {
  std::lock_guard lock(handlesMutex);
  auto it = handles.find(pid);
  return it == handles.end() ? nullptr : it->second;
}

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring wide(const std::string& s) {
  auto w = sys::widen(s);
  if (!w) throw std::runtime_error("not UTF-8: " + s);
  return *w;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
                           const std::map<std::string, std::string>& extraEnv) {
  std::wstring commandLine;
  for (const auto& a : argv) commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wide(a));

  // This process's environment with extraEnv laid over it, as a sorted block.
  std::map<std::wstring, std::wstring> vars;
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (LPWCH p = block; *p; p += wcslen(p) + 1) {
      std::wstring kv(p);
      const std::size_t eq = kv.find(L'=', 1);  // "=C:=C:\..." entries start with '='
      if (eq != std::wstring::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : extraEnv) vars[wide(k)] = wide(v);
  std::wstring env;
  for (const auto& [k, v] : vars) env += k + L"=" + v + L'\0';
  env.push_back(L'\0');

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE log =
      CreateFileW(wide(logFile).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null;
  si.hStdOutput = log;
  si.hStdError = log;
  PROCESS_INFORMATION pi{};
  const BOOL ok =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(), nullptr, &si, &pi);
  const DWORD err = GetLastError();
  if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!ok) throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(err));
  CloseHandle(pi.hThread);
  pid_ = static_cast<long>(pi.dwProcessId);
  std::lock_guard lock(handlesMutex);
  handles[pid_] = pi.hProcess;
}

ChildProcess::~ChildProcess() {
  kill();
  std::lock_guard lock(handlesMutex);
  if (auto it = handles.find(pid_); it != handles.end()) {
    CloseHandle(it->second);
    handles.erase(it);
  }
}

bool ChildProcess::running() {
  if (ended_) return false;
  HANDLE h = processHandle(pid_);
  if (h == nullptr || WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
    ended_ = true;
    DWORD code = 0;
    if (h != nullptr && GetExitCodeProcess(h, &code)) exitCode_ = static_cast<int>(code);
  }
  return !ended_;
}

// Windows has no polite request to end a console program that is not ours to signal: a child
// is always ended outright.
void ChildProcess::kill() {
  if (!running()) return;
  HANDLE h = processHandle(pid_);
  TerminateProcess(h, 1);
  WaitForSingleObject(h, 10000);
  ended_ = true;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
  HANDLE h = processHandle(pid_);
  if (h != nullptr && !ended_) WaitForSingleObject(h, static_cast<DWORD>(limit.count()));
  return running() ? std::nullopt : exitCode_;
}

std::optional<int> ChildProcess::listeningPort(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  do {
    if (!running()) return std::nullopt;
    ULONG size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<char> buffer(size + 4096);
    size = static_cast<ULONG>(buffer.size());
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                            0) == NO_ERROR) {
      const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (static_cast<long>(table->table[i].dwOwningPid) == pid_) {
          return ntohs(static_cast<u_short>(table->table[i].dwLocalPort));
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

}  // namespace tessaril::test
