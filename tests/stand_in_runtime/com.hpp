// The COM side of the stand-in runtime: reference counting that notices a release too many,
// QueryInterface over one interface chain, the references it holds (the program's own ComPtr),
// and the lists of event handlers a web view keeps.
// Objects are never deleted: one released too often stays a harmless zombie that the report names,
// instead of a crash somewhere else.
#pragma once

#include <EventToken.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/win32/com_ptr.hpp"

namespace tessaril::standin {

// What the runtime keeps of every object it made.
class Object {
 public:
  // `lasting`: the program may hold it until the process ends (environment, controller, web view,
  // settings); any other object still referenced by the program at exit was leaked.
  Object(const char* kind, bool lasting);
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ULONG addRef();
  ULONG release();
  const char* kind() const noexcept { return kind_; }
  bool lasting() const noexcept { return lasting_; }
  long references() const noexcept { return references_.load(); }

 protected:
  // The last reference went: drop what the object holds (it stays in memory, see above).
  virtual void lastReleased() {}

 private:
  const char* kind_;
  bool lasting_;
  std::atomic<long> references_{1};
};

// Reports a method the stand-in does not model (from the generated stubs).
HRESULT unsupportedCall(const char* method);

// What a method answers when it is called on another thread than the environment's
// (UI_E_WRONG_THREAD).
inline constexpr HRESULT kWrongThread = static_cast<HRESULT>(0x802A000CL);
// The first step of every method (in the generated Checked_ classes): false, and a fault
// recorded, on any thread but the environment's.
bool onUiThread(const char* method);

// One COM object of interface chain `Top` (a generated stub class), answering QueryInterface for
// the interfaces listed.
template <class Top>
class Com : public Top, public Object {
 public:
  Com(const char* kind, bool lasting, std::initializer_list<const IID*> interfaces)
      : Object(kind, lasting), interfaces_(interfaces) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<Top*>(this);
      addRef();
      return S_OK;
    }
    for (const IID* known : interfaces_) {
      if (IsEqualIID(iid, *known)) {
        *out = static_cast<Top*>(this);
        addRef();
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

 protected:
  HRESULT unsupported(const char* method) override { return unsupportedCall(method); }

 private:
  std::vector<const IID*> interfaces_;
};

using shell::win32::adopt;
using shell::win32::ComPtr;

// Hands one more reference of `held` to a caller's out parameter.
template <class I, class T>
HRESULT giveTo(const ComPtr<T>& held, I** out) {
  if (!out) return E_POINTER;
  *out = held.Get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// Copies a value to a caller's out parameter.
template <class T, class V>
HRESULT giveValue(const V& value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// A new object of class T, with its first reference. T's methods are reached through the
// generated Checked_ class of its interface, which checks the thread first; T itself cannot be
// made alone (see make_stubs.py).
template <class T, class... Args>
T* makeObject(Args&&... args) {
  return new typename T::template Checked<T>(std::forward<Args>(args)...);
}

// The handlers registered for one event, in registration order.
template <class Handler>
class HandlerList {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    static std::atomic<std::int64_t> next{1};
    token->value = next++;
    handlers_.emplace_back(token->value, ComPtr<Handler>(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if (it->first == token.value) {
        handlers_.erase(it);
        return S_OK;
      }
    }
    return S_OK;  // removing an unknown token is not an error
  }
  // A copy, so that a handler may remove itself (or add others) while the event is raised.
  std::vector<ComPtr<Handler>> snapshot() const {
    std::vector<ComPtr<Handler>> out;
    for (const auto& entry : handlers_) out.push_back(entry.second);
    return out;
  }
  bool empty() const noexcept { return handlers_.empty(); }
  void clear() { handlers_.clear(); }

 private:
  std::vector<std::pair<std::int64_t, ComPtr<Handler>>> handlers_;
};

}  // namespace tessaril::standin
