// The stand-in WebView2 runtime's own state: the thread that made the environment (the only one
// its objects answer on), the queue through which every event and completion reaches that
// thread's message loop, the strings it hands out, the objects it made, and the record a test
// reads back: what the program asked for, and every fault it committed.
//
// The record is a JSON file named by TESSARIL_STAND_IN_REPORT, written again after each change
// and a last time when the process ends (README.md says what a test finds in it).
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "com.hpp"

namespace tessaril::standin {

using json = nlohmann::json;

// What a closed web view answers.
inline constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

class Runtime {
 public:
  static Runtime& get();

  // The environment's thread becomes the UI thread: made once, by the first environment.
  void adoptUiThread();
  bool onUiThread() const;
  // False, and a fault recorded, on any other thread (onUiThread in com.hpp).
  bool checkThread(const char* method);

  // Queues `work` for the UI thread's message loop. Items run one at a time, in order, each from
  // its own turn of the loop, and never while a handler of the program runs.
  void post(std::function<void()> work);
  // Runs one handler of the program. A message loop run inside it (a modal box, say) is a fault:
  // nothing else is delivered until the handler returns.
  void invoke(const char* handler, const std::function<void()>& call);

  // Runs `work` off the UI thread, as the runtime's own threads do; a thread that cannot be
  // started is a fault.
  void startThread(std::function<void()> work);

  void fault(const std::string& text);
  void note(const std::string& text);  // worth reading, not a fault
  // Changes the record under its lock and writes the report.
  void record(const std::function<void(json&)>& change);
  // Counts one more of something frequent (a script run, a handler raised) in the record's
  // "counts", written with the next change.
  void count(const std::string& what);

  // Hands a copy of `text` to the program, allocated with CoTaskMemAlloc and counted until the
  // program frees it.
  HRESULT give(std::wstring_view text, LPWSTR* out);
  HRESULT give(std::string_view utf8, LPWSTR* out);
  // Reads a string the program handed over and frees it, as its receiver must.
  std::wstring take(LPWSTR text);

  void objectMade(Object* object);
  void overReleased(Object* object);

  // The process ends: strings never freed, objects the program still holds, and the final report.
  void processEnding();

  // The environment variable's value; empty when unset.
  static std::string env(const char* name);

 private:
  Runtime();
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void deliverNext();
  void writeReport(const json& report);
  void installSpy();

  mutable std::mutex mutex_;  // guards the record and the queue
  json report_;
  std::string reportPath_;
  DWORD uiThread_ = 0;
  HWND window_ = nullptr;
  std::deque<std::function<void()>> queue_;
  // The program's handler running now (one at most), and the deliveries held back meanwhile.
  const char* handler_ = nullptr;
  unsigned handlerSerial_ = 0;
  int heldBack_ = 0;
  bool nestedLoopSeen_ = false;

  std::mutex objectsMutex_;
  std::vector<Object*> objects_;
};

// What a test told the stand-in to fail (TESSARIL_STAND_IN_FAIL): "environment",
// "environment-sync", "controller", "settings" or "settings6" (a runtime without
// ICoreWebView2Settings6).
bool failingOnPurpose(std::string_view what);

}  // namespace tessaril::standin
