// The JSON scanner. Error texts: "EOF", "unexpected EOF", "invalid character '<c>' <context>",
// and "json: cannot unmarshal <kind> into <target>" for a value of the wrong kind.
#include "base/json_scanner.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
#include <utility>

#include "base/utf8.hpp"

namespace tessaril::json {

namespace {

// Room for the start of a UTF-8 sequence that a block boundary cut: it is moved to the front and
// the next block is read after it.
constexpr std::size_t kSlack = 8;

constexpr bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

constexpr int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte a valid one-letter escape stands for, or 0.
constexpr char simpleEscape(int c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// Bytes that a string copies as they are: printable ASCII but the quote and the backslash.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

// Bytes a skipped string steps over: everything but the quote, the backslash and control bytes.
struct SkipTable {
  bool skip[256] = {};
  constexpr SkipTable() {
    for (int c = 0x20; c < 0x100; ++c) skip[c] = c != '"' && c != '\\';
  }
};
constexpr SkipTable kSkip;

// How an offending byte is shown inside single quotes: printable ASCII as itself, the usual
// one-letter escapes, '\'' for the quote sign, and \xNN for anything else (other control bytes,
// and bytes from 0x80 up, which are not characters on their own).
std::string quoteByte(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\'': return R"('\'')";
    case '\\': return R"('\\')";
    case '\a': return R"('\a')";
    case '\b': return R"('\b')";
    case '\f': return R"('\f')";
    case '\n': return R"('\n')";
    case '\r': return R"('\r')";
    case '\t': return R"('\t')";
    case '\v': return R"('\v')";
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  return std::string{'\'', '\\', 'x', kHex[c >> 4], kHex[c & 0xF], '\''};
}

// The JSON kind a value beginning with `c` has, as type errors name it; null when `c` begins no
// value (the skip that follows then reports the syntax error).
const char* kindOf(int c) {
  switch (c) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    default: return c == '-' || isDigit(c) ? "number" : nullptr;
  }
}

}  // namespace

Scanner::Scanner(Reader& reader, std::size_t blockSize)
    : reader_(reader), blockSize_(blockSize), buf_(new unsigned char[blockSize + kSlack]) {
  p_ = end_ = buf_.get();
}

Status Scanner::outcome() {
  if (fatal_) return std::move(*fatal_);
  if (typeError_) return Error(std::move(*typeError_));
  return {};
}

void Scanner::limitRoom(std::size_t bytes, Error full) {
  roomLeft_ = bytes;
  full_ = std::move(full);
}

bool Scanner::takeRoom(std::size_t bytes) {
  if (!full_) return true;
  if (bytes > roomLeft_) {
    if (!fatal_) fatal_ = *full_;
    return false;
  }
  roomLeft_ -= bytes;
  return true;
}

// Grows `out` so that `more` bytes fit without a reallocation of its own, charging the new room
// while the old one is still held (both exist during the move), then giving the old one back.
bool Scanner::makeRoom(std::string& out, std::size_t more) {
  const std::size_t need = out.size() + more;
  const std::size_t had = out.capacity();
  if (need <= had) return true;
  const std::size_t room = std::max(need, 2 * had);
  if (!takeRoom(room)) return false;
  out.reserve(room);
  // A short string's first room lies inside the string object itself.
  if (had > std::string().capacity()) giveRoom(had);
  return true;
}

// Reads the next block after the bytes still unread. False at the end of the input, or when
// the read failed (fatal_ then holds the reader's error).
bool Scanner::fill() {
  if (eof_ || fatal_) return false;
  std::size_t left = static_cast<std::size_t>(end_ - p_);
  assert(left < kSlack);
  if (left > 0) std::memmove(buf_.get(), p_, left);
  p_ = buf_.get();
  end_ = p_ + left;
  auto n = reader_.read(
      std::span<std::byte>(reinterpret_cast<std::byte*>(buf_.get() + left), blockSize_));
  if (!n) {
    fatal_ = std::move(n).error();
    return false;
  }
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  end_ += std::min(*n, blockSize_);
  return true;
}

// Sets "unexpected EOF" unless a read error is already the outcome; returns -1.
int Scanner::endInside() {
  if (!fatal_) fatal_ = Error("unexpected EOF");
  return -1;
}

int Scanner::nextNonSpaceSlow() {
  for (;;) {
    if (!fill()) return endInside();
    while (p_ != end_) {
      const int c = *p_++;
      if (!isSpace(c)) return c;
    }
  }
}

int Scanner::peekNonSpaceSlow() {
  for (;;) {
    if (!fill()) return endInside();
    while (p_ != end_) {
      if (!isSpace(*p_)) return *p_;
      ++p_;
    }
  }
}

// The next byte without consuming it, or -1 at the end of the input or after a failed read
// (which fill records). Reaching the end is no error here: a top-level number may end there.
int Scanner::peekRaw() {
  if (p_ == end_ && !fill()) return -1;
  return *p_;
}
// The next byte, consumed; -1 when the input ended or failed inside the value.
int Scanner::next() {
  if (p_ == end_ && !fill()) return endInside();
  return *p_++;
}
int Scanner::first() {
  for (;;) {
    while (p_ != end_) {
      const int c = *p_++;
      if (!isSpace(c)) return c;
    }
    if (!fill()) {
      if (!fatal_) fatal_ = Error("EOF");
      return -1;
    }
  }
}

// Records a syntax error at byte `c`; a negative `c` means the input already failed.
bool Scanner::syntax(int c, std::string_view context) {
  if (c < 0) return false;
  std::string text = "invalid character ";
  text += quoteByte(static_cast<unsigned char>(c));
  text += ' ';
  text += context;
  fatal_ = Error(std::move(text));
  return false;
}

void Scanner::typeMismatch(const char* kind, std::string_view target) {
  if (typeError_) return;
  std::string text = "json: cannot unmarshal ";
  text += kind;
  text += " into ";
  text += target;
  typeError_ = std::move(text);
}

// A value that is not of the kind its field takes: note the mismatch, then check and skip it.
bool Scanner::wrongKind(int first, std::string_view target) {
  if (const char* kind = kindOf(first)) typeMismatch(kind, target);
  return skipValue(first);
}

// The rest of `word` after its first letter, which the caller consumed.
bool Scanner::literal(std::string_view word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    int c = next();
    if (c != word[i]) {
      std::string context = "in literal ";
      context += word;
      context += " (expecting '";
      context += word[i];
      context += "')";
      return syntax(c, context);
    }
  }
  return true;
}

void Scanner::skipDigits() {
  for (;;) {
    while (p_ != end_ && isDigit(*p_)) ++p_;
    if (p_ != end_ || !fill()) return;
  }
}

// A number whose first byte the caller consumed. It ends before the first byte that cannot
// continue it, which is left for the caller, or at the end of the input.
bool Scanner::number(int c) {
  if (c == '-') {
    c = next();
    if (!isDigit(c)) return syntax(c, "in numeric literal");
  }
  if (c != '0') skipDigits();
  c = peekRaw();
  if (c == '.') {
    ++p_;
    c = next();
    if (!isDigit(c)) return syntax(c, "after decimal point in numeric literal");
    skipDigits();
    c = peekRaw();
  }
  if (c == 'e' || c == 'E') {
    ++p_;
    c = next();
    if (c == '+' || c == '-') c = next();
    if (!isDigit(c)) return syntax(c, "in exponent of numeric literal");
    skipDigits();
  }
  return !fatal_;
}

// Four hexadecimal digits of a \u escape.
bool Scanner::hex4(std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    int c = next();
    int h = hexValue(c);
    if (h < 0) return syntax(c, "in \\u hexadecimal character escape");
    value = value << 4 | static_cast<std::uint32_t>(h);
  }
  return true;
}

// An escape after its backslash, appended to `out`. A high surrogate takes the \u escape that
// follows it when that is a low surrogate; otherwise each unpaired half becomes U+FFFD and the
// escape that follows is decoded on its own.
bool Scanner::escape(std::string& out) {
  std::uint32_t high = 0;
  for (;;) {
    // At most a replacement character and one code point per turn.
    if (!makeRoom(out, 7)) return false;
    int e = next();
    if (e != 'u') {
      char s = simpleEscape(e);
      if (s == 0) return syntax(e, "in string escape code");
      if (high != 0) utf8::appendReplacement(out);
      out += s;
      return true;
    }
    std::uint32_t cp;
    if (!hex4(cp)) return false;
    if (high != 0) {
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
        return true;
      }
      utf8::appendReplacement(out);
      high = 0;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (peekRaw() != '\\') {
        if (fatal_) return false;
        utf8::appendReplacement(out);
        return true;
      }
      ++p_;
      high = cp;
      continue;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) cp = 0xFFFD;
    utf8::append(out, cp);
    return true;
  }
}

// A byte from 0x80 up inside a string: copies the well-formed UTF-8 sequence it begins, or
// writes U+FFFD for that one byte. Continuation bytes are fetched one at a time and only while
// they fit, so a cut sequence never makes us read past a closing quote.
bool Scanner::utf8Sequence(std::string& out) {
  const utf8::Lead& lead = utf8::lead(*p_);
  std::size_t k = 1;
  for (; k < lead.length; ++k) {
    if (p_ + k == end_ && !fill()) {
      if (fatal_) return false;
      break;
    }
    unsigned b = p_[k];
    unsigned low = k == 1 ? lead.low : 0x80;
    unsigned high = k == 1 ? lead.high : 0xBF;
    if (b < low || b > high) break;
  }
  if (!makeRoom(out, 4)) return false;
  if (lead.length != 0 && k == lead.length) {
    out.append(reinterpret_cast<const char*>(p_), k);
    p_ += k;
  } else {
    utf8::appendReplacement(out);
    ++p_;
  }
  return true;
}

// A string after its opening quote, decoded into `out` (replacing what it held).
bool Scanner::string(std::string& out) {
  out.clear();
  for (;;) {
    const unsigned char* run = p_;
    while (p_ != end_ && kPlain.plain[*p_]) ++p_;
    const auto n = static_cast<std::size_t>(p_ - run);
    if (!makeRoom(out, n)) return false;
    out.append(reinterpret_cast<const char*>(run), n);
    if (p_ == end_) {
      if (fill()) continue;
      endInside();
      return false;
    }
    int c = *p_;
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      ++p_;
      if (!escape(out)) return false;
    } else if (c < 0x20) {
      return syntax(c, "in string literal");
    } else if (!utf8Sequence(out)) {
      return false;
    }
  }
}

// A string after its opening quote, checked but not kept.
bool Scanner::skipString() {
  for (;;) {
    while (p_ != end_ && kSkip.skip[*p_]) ++p_;
    if (p_ == end_) {
      if (fill()) continue;
      endInside();
      return false;
    }
    int c = *p_++;
    if (c == '"') return true;
    if (c < 0x20) return syntax(c, "in string literal");
    int e = next();
    if (e == 'u') {
      std::uint32_t ignored;
      if (!hex4(ignored)) return false;
    } else if (simpleEscape(e) == 0) {
      return syntax(e, "in string escape code");
    }
  }
}

// A whole value whose first byte the caller consumed, checked but not kept.
bool Scanner::skipValue(int c) {
  std::vector<bool>& open = skipStack_;  // true: object, false: array
  const std::size_t base = open.size();
  for (;;) {
    // At the beginning of a value, whose first byte is c.
    switch (c) {
      case '{':
        c = nextNonSpace();
        if (c == '}') break;
        if (c != '"') return syntax(c, "looking for beginning of object key string");
        if (!skipString()) return false;
        c = nextNonSpace();
        if (c != ':') return syntax(c, "after object key");
        open.push_back(true);
        c = nextNonSpace();
        if (c < 0) return false;
        continue;
      case '[':
        c = nextNonSpace();
        if (c == ']') break;
        if (c < 0) return false;
        open.push_back(false);
        continue;
      case '"':
        if (!skipString()) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        break;
      case 'f':
        if (!literal("false")) return false;
        break;
      case 'n':
        if (!literal("null")) return false;
        break;
      default:
        if (c == '-' || isDigit(c)) {
          if (!number(c)) return false;
          break;
        }
        return syntax(c, "looking for beginning of value");
    }
    // After a complete value: close containers until one expects another member.
    for (;;) {
      if (open.size() == base) return true;
      c = nextNonSpace();
      if (open.back()) {
        if (c == '}') {
          open.pop_back();
          continue;
        }
        if (c != ',') return syntax(c, "after object key:value pair");
        c = nextNonSpace();
        if (c != '"') return syntax(c, "looking for beginning of object key string");
        if (!skipString()) return false;
        c = nextNonSpace();
        if (c != ':') return syntax(c, "after object key");
      } else {
        if (c == ']') {
          open.pop_back();
          continue;
        }
        if (c != ',') return syntax(c, "after array element");
      }
      c = nextNonSpace();
      if (c < 0) return false;
      break;
    }
  }
}

}  // namespace tessaril::json
