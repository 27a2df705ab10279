// The COM side of the stand-in runtime: reference counting that notices a release too many,
// QueryInterface over one interface chain, and the lists of event handlers a web view keeps.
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

// An interface pointer the stand-in holds: AddRef on taking, Release on letting go.
template <class I>
class Held {
 public:
  Held() = default;
  explicit Held(I* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Held(const Held& other) : Held(other.p_) {}
  Held(Held&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Held& operator=(Held other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Held() {
    if (p_) p_->Release();
  }
  // Takes over a reference the caller already owns (a new object's first one).
  static Held adopt(I* p) {
    Held h;
    h.p_ = p;
    return h;
  }
  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands one reference to a caller's out parameter.
  I* give() const {
    if (p_) p_->AddRef();
    return p_;
  }

 private:
  I* p_ = nullptr;
};

// The handlers registered for one event, in registration order.
template <class Handler>
class HandlerList {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    static std::atomic<std::int64_t> next{1};
    token->value = next++;
    handlers_.emplace_back(token->value, Held<Handler>(handler));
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
  std::vector<Held<Handler>> snapshot() const {
    std::vector<Held<Handler>> out;
    for (const auto& entry : handlers_) out.push_back(entry.second);
    return out;
  }
  bool empty() const noexcept { return handlers_.empty(); }
  void clear() { handlers_.clear(); }

 private:
  std::vector<std::pair<std::int64_t, Held<Handler>>> handlers_;
};

}  // namespace tessaril::standin
