#include "base/error.hpp"

#include <cassert>

namespace tessaril {

Error::Error(std::string text, int sysCode) : text_(std::move(text)), sysCode_(sysCode) {}

const Error& Error::root() const noexcept {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

Error Error::formatArgs(std::string_view fmt, const Arg* args, std::size_t count) {
  std::string out;
  out.reserve(fmt.size() + 32);
  std::shared_ptr<const Error> cause;
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    assert(next < count && "missing argument for format");
    if (next >= count) {
      out += '%';
      out += verb;
      continue;
    }
    const Arg& a = args[next++];
    switch (a.kind) {
      case Arg::Kind::Text: out += a.text; break;
      case Arg::Kind::Int: out += std::to_string(a.number); break;
      case Arg::Kind::Cause:
        out += a.cause->text();
        if (!cause) cause = std::make_shared<const Error>(*a.cause);
        break;
    }
  }
  Error e(std::move(out));
  e.cause_ = std::move(cause);
  return e;
}

}  // namespace tessaril
