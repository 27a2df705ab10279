#include "runtime.hpp"

#include <objbase.h>
#include <objidl.h>

#include <cstdio>
#include <cwchar>
#include <map>

#include "sys/detached_thread.hpp"
#include "sys/environment.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::standin {

namespace {

constexpr UINT kDeliver = WM_APP + 1;
constexpr UINT kProbe = WM_APP + 2;

// Watches every CoTaskMemAlloc and CoTaskMemFree of the process, to count the strings handed to
// the program until it frees them, and to catch a string freed twice (whose second free is then
// skipped, so the fault is reported rather than corrupting the heap).
class MallocSpy final : public IMallocSpy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy)) {
      *out = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* p) override {
    std::lock_guard lock(mutex);
    freed.erase(p);  // the address is in use again
    return p;
  }
  void* STDMETHODCALLTYPE PreFree(void* p, BOOL) override {
    if (!p) return p;
    std::lock_guard lock(mutex);
    if (auto it = given.find(p); it != given.end()) {
      freed[p] = it->second;
      given.erase(it);
    } else if (auto again = freed.find(p); again != freed.end()) {
      doubleFreed.push_back(again->second);
      return nullptr;
    }
    return p;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* p, SIZE_T size, void** out, BOOL) override {
    *out = p;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* p, BOOL) override { return p; }
  void* STDMETHODCALLTYPE PreGetSize(void* p, BOOL) override { return p; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* p, BOOL) override { return p; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

  std::mutex mutex;
  std::map<void*, std::string> given;  // handed out, not yet freed: what they held
  std::map<void*, std::string> freed;
  std::vector<std::string> doubleFreed;
};

MallocSpy spy;
bool spyInstalled = false;

}  // namespace

Runtime& Runtime::get() {
  // Never destroyed: the report is written from DllMain while the process ends.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

Runtime::Runtime() {
  reportPath_ = env("TESSARIL_STAND_IN_REPORT");
  report_ = json{{"pid", GetCurrentProcessId()},
                 {"faults", json::array()},
                 {"notes", json::array()},
                 {"counts", json::object()}};
}

std::string Runtime::env(const char* name) {
  return sys::getEnv(name).value_or("");
}

bool failingOnPurpose(std::string_view what) {
  return Runtime::env("TESSARIL_STAND_IN_FAIL") == what;
}

bool onUiThread(const char* method) {
  return Runtime::get().checkThread(method);
}

void Runtime::installSpy() {
  if (spyInstalled) return;
  HRESULT hr = CoRegisterMallocSpy(&spy);
  spyInstalled = SUCCEEDED(hr);
  if (!spyInstalled) note("CoRegisterMallocSpy failed: strings are not counted");
}

void Runtime::adoptUiThread() {
  std::lock_guard lock(mutex_);
  if (uiThread_) return;
  uiThread_ = GetCurrentThreadId();
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"TessarilStandInRuntimeDispatch";
  RegisterClassExW(&windowClass);
  window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            windowClass.hInstance, nullptr);
}

bool Runtime::onUiThread() const {
  std::lock_guard lock(mutex_);
  return uiThread_ == 0 || uiThread_ == GetCurrentThreadId();
}

bool Runtime::checkThread(const char* method) {
  if (onUiThread()) return true;
  fault(std::string(method) + " called from another thread than the one that made the " +
        "environment");
  return false;
}

void Runtime::post(std::function<void()> work) {
  HWND window;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    window = window_;
  }
  PostMessageW(window, kDeliver, 0, 0);
}

LRESULT CALLBACK Runtime::windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  Runtime& self = get();
  if (message == kDeliver) {
    self.deliverNext();
    return 0;
  }
  if (message == kProbe) {
    // Posted when a handler started; seen while that handler still runs, it was taken off the
    // queue by a message loop inside the handler.
    std::string handler;
    {
      std::lock_guard lock(self.mutex_);
      if (self.handler_ && self.handlerSerial_ == w && !self.nestedLoopSeen_) {
        self.nestedLoopSeen_ = true;
        handler = self.handler_;
      }
    }
    if (!handler.empty()) {
      self.fault("a message loop ran inside the " + handler +
                 " handler (a modal box or a wait that pumps messages): no event can be "
                 "delivered until it returns");
    }
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void Runtime::deliverNext() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    if (handler_) {
      ++heldBack_;  // a loop inside a handler: this waits until the handler returns
      return;
    }
    if (queue_.empty()) return;
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  work();
}

void Runtime::invoke(const char* handler, const std::function<void()>& call) {
  unsigned serial;
  HWND window;
  {
    std::lock_guard lock(mutex_);
    if (handler_) {
      // Only a delivery from the queue calls a handler, and deliveries wait while one runs.
      report_["faults"].push_back(std::string("the ") + handler +
                                  " handler was raised inside the " + handler_ + " handler");
    }
    handler_ = handler;
    serial = ++handlerSerial_;
    nestedLoopSeen_ = false;
    window = window_;
    report_["counts"][handler] = report_["counts"].value(handler, 0) + 1;
  }
  PostMessageW(window, kProbe, serial, 0);
  call();
  int owed;
  {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    owed = heldBack_;
    heldBack_ = 0;
  }
  for (int i = 0; i < owed; ++i) PostMessageW(window, kDeliver, 0, 0);
}

void Runtime::count(const std::string& what) {
  std::lock_guard lock(mutex_);
  report_["counts"][what] = report_["counts"].value(what, 0) + 1;
}

void Runtime::startThread(std::function<void()> work) {
  if (!sys::startDetached(std::move(work))) fault("a thread of the runtime could not be started");
}

void Runtime::fault(const std::string& text) {
  record([&](json& r) { r["faults"].push_back(text); });
}

void Runtime::note(const std::string& text) {
  record([&](json& r) { r["notes"].push_back(text); });
}

void Runtime::record(const std::function<void(json&)>& change) {
  json copy;
  {
    std::lock_guard lock(mutex_);
    change(report_);
    copy = report_;
  }
  writeReport(copy);
}

void Runtime::writeReport(const json& report) {
  if (reportPath_.empty()) return;
  static std::mutex writing;
  std::lock_guard lock(writing);
  // Through a new file and a rename, so a reader never sees half a report.
  std::wstring path = sys::widenForDisplay(reportPath_);
  std::wstring part = path + L".part";
  std::string text = report.dump(1);
  HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

HRESULT Runtime::give(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  installSpy();
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  std::wmemcpy(copy, text.data(), text.size());
  copy[text.size()] = L'\0';
  {
    std::lock_guard lock(spy.mutex);
    spy.given[copy] = sys::narrow(text);
  }
  *out = copy;
  return S_OK;
}

HRESULT Runtime::give(std::string_view utf8, LPWSTR* out) {
  return give(std::wstring_view(sys::widenForDisplay(utf8)), out);
}

std::wstring Runtime::take(LPWSTR text) {
  std::wstring out = text ? std::wstring(text) : std::wstring();
  CoTaskMemFree(text);
  return out;
}

void Runtime::objectMade(Object* object) {
  std::lock_guard lock(objectsMutex_);
  objects_.push_back(object);
}

void Runtime::overReleased(Object* object) {
  fault(std::string("an object was released once too often: ") + object->kind());
}

void Runtime::processEnding() {
  // Other threads are gone by now and may have died holding a lock: take none that could wait.
  json report;
  if (mutex_.try_lock()) {
    report = report_;
    mutex_.unlock();
  } else {
    report = report_;
  }
  const bool insideHandler = handler_ != nullptr;
  json& exit = report["exit"];
  exit["insideHandler"] = insideHandler ? json(handler_) : json(nullptr);
  json strings = json::array();
  if (spyInstalled && spy.mutex.try_lock()) {
    for (const auto& [p, text] : spy.given) strings.push_back(text);
    for (const auto& text : spy.doubleFreed) {
      report["faults"].push_back("a string was freed twice: \"" + text + "\"");
    }
    spy.mutex.unlock();
  }
  exit["stringsNotFreed"] = strings;
  json alive = json::array();
  if (objectsMutex_.try_lock()) {
    for (Object* o : objects_) {
      if (o->references() > 0)
        alive.push_back({{"kind", o->kind()}, {"references", o->references()}});
      if (!insideHandler && !o->lasting() && o->references() > 0) {
        report["faults"].push_back(std::string("an object the program never released: ") +
                                   o->kind());
      }
    }
    objectsMutex_.unlock();
  }
  exit["objectsAlive"] = alive;
  // A handler that never returned may hold strings it was about to free; a normal end may not.
  if (!insideHandler) {
    for (const auto& text : strings) {
      report["faults"].push_back("a string the program never freed: " + text.dump());
    }
  }
  writeReport(report);
}

HRESULT unsupportedCall(const char* method) {
  Runtime::get().fault(std::string("the program called ") + method +
                       ", which the stand-in does not model");
  return E_NOTIMPL;
}

Object::Object(const char* kind, bool lasting) : kind_(kind), lasting_(lasting) {
  Runtime::get().objectMade(this);
}

ULONG Object::addRef() {
  return static_cast<ULONG>(++references_);
}

ULONG Object::release() {
  long left = --references_;
  if (left < 0) {
    references_ = 0;
    Runtime::get().overReleased(this);
    return 0;
  }
  if (left == 0) lastReleased();
  return static_cast<ULONG>(left);
}

}  // namespace tessaril::standin
