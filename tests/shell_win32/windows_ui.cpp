#include "windows_ui.hpp"

#include <thread>

namespace tessaril::test {

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

Started start(const std::wstring& program, const std::wstring& arguments) {
  Started s;
  wchar_t folder[MAX_PATH + 1];
  wchar_t file[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, folder);
  GetTempFileNameW(folder, L"tso", 0, file);
  s.outputPath = file;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  s.outputFile = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = s.outputFile;
  startup.hStdError = s.outputFile;
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  PROCESS_INFORMATION created{};
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &created)) {
    CloseHandle(created.hThread);
    s.process = created.hProcess;
    s.id = created.dwProcessId;
  }
  return s;
}

std::optional<DWORD> finish(Started& s, std::chrono::milliseconds limit) {
  if (!s.process) return std::nullopt;
  if (WaitForSingleObject(s.process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    TerminateProcess(s.process, 99);
    WaitForSingleObject(s.process, 10000);
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(s.process, &code);
  CloseHandle(s.process);
  s.process = nullptr;
  CloseHandle(s.outputFile);
  HANDLE in = CreateFileW(s.outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  char buffer[4096];
  DWORD n = 0;
  while (in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    s.output.append(buffer, n);
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  DeleteFileW(s.outputPath.c_str());
  return code;
}

std::vector<HWND> windowsOf(DWORD id, const std::wstring& title, const wchar_t* windowClass) {
  struct Search {
    DWORD id;
    const std::wstring* title;
    const wchar_t* windowClass;
    std::vector<HWND> found;
  } search{id, &title, windowClass, {}};
  EnumWindows(
      [](HWND window, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s->id) return TRUE;
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        if (*s->title != text) return TRUE;
        if (s->windowClass) {
          wchar_t name[256] = {};
          GetClassNameW(window, name, 256);
          if (std::wstring_view(name) != s->windowClass) return TRUE;
        }
        s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND waitForWindow(DWORD id, const std::wstring& title, const wchar_t* windowClass,
                   std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    for (HWND w : windowsOf(id, title, windowClass)) {
      if (IsWindowVisible(w)) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

std::wstring boxText(HWND box) {
  // The message box's text is the static control with the identifier 0xFFFF.
  wchar_t text[1024] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  return text;
}

void pressButton(HWND box, int button) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
}

bool anyVisibleWindow(DWORD id) {
  struct Search {
    DWORD id;
    bool found = false;
  } search{id};
  EnumWindows(
      [](HWND window, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->id && IsWindowVisible(window)) s->found = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace tessaril::test
