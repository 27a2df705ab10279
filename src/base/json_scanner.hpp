// A pull scanner over the first JSON value of a byte stream, for decoders that fill their records
// in one pass: it hands out the value's bytes, decodes strings, checks and skips whole values, and
// keeps the outcome. It reads the stream in blocks and never asks for a block past the one that
// holds the value's end.
//
// Order of failures: a read error, the end of the input or a syntax error anywhere in the value
// ends the scan at once and is the outcome; a value of the wrong kind only records the first such
// mismatch, and the scan goes on so that a later syntax error still wins over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/reader.hpp"
#include "base/result.hpp"

namespace tessaril::json {

class Scanner {
 public:
  Scanner(Reader& reader, std::size_t blockSize);

  // The first byte of the first value, consumed; -1 when the input holds none ("EOF") or the read
  // failed.
  int first();

  // The next byte that is not white space, consumed; -1 when the input ended ("unexpected EOF")
  // or failed inside the value.
  int nextNonSpace() {
    while (p_ != end_) {
      const int c = *p_++;
      if (!isSpace(c)) return c;
    }
    return nextNonSpaceSlow();
  }
  // The same byte, not consumed; skipPeeked() consumes it.
  int peekNonSpace() {
    while (p_ != end_) {
      if (!isSpace(*p_)) return *p_;
      ++p_;
    }
    return peekNonSpaceSlow();
  }
  void skipPeeked() { ++p_; }

  // The rest of `word` ("null", "true", "false") after its first letter, which the caller consumed.
  bool literal(std::string_view word);
  // A string after its opening quote, decoded into `out` (replacing what it held). Every escape
  // is taken, surrogate pairs joined; bytes that are not well-formed UTF-8 and unpaired
  // surrogates become U+FFFD.
  bool string(std::string& out);
  // A whole value whose first byte the caller consumed, checked but not kept. Iterative, with one
  // bit per open container, so a deeply nested document cannot exhaust the stack.
  bool skipValue(int first);
  // A value whose first byte the caller consumed and which is not of the kind `target` takes:
  // records "json: cannot unmarshal <kind> into <target>" unless a mismatch is already recorded,
  // then checks and skips the value.
  bool wrongKind(int first, std::string_view target);
  // Records the syntax error "invalid character '<c>' <context>" and returns false; a negative
  // `c` means the input already failed, and that failure stays the outcome.
  bool syntax(int c, std::string_view context);

  // The members of an object after its '{': each key is decoded and handed to onMember, which
  // must read the value that follows it and return false to stop at a failure.
  template <class OnMember>
  bool object(OnMember&& onMember) {
    int c = nextNonSpace();
    if (c == '}') return true;
    for (;;) {
      if (c != '"') return syntax(c, "looking for beginning of object key string");
      if (!string(key_)) return false;
      c = nextNonSpace();
      if (c != ':') return syntax(c, "after object key");
      if (!onMember(std::string_view(key_))) return false;
      c = nextNonSpace();
      if (c == '}') return true;
      if (c != ',') return syntax(c, "after object key:value pair");
      c = nextNonSpace();
    }
  }

  // Once the value has been read: the read or syntax error, else the first type mismatch.
  Status outcome();

  // Caps the memory the decoded value may hold: the room of every decoded string (keys
  // included), and what the decoder takes for its own records. Going past it ends the scan with
  // `full`. Without a cap, nothing is counted.
  void limitRoom(std::size_t bytes, Error full);
  // Room the decoder is about to allocate; false, and `full` as the outcome, when it does not fit.
  bool takeRoom(std::size_t bytes);
  // Room the decoder has freed.
  void giveRoom(std::size_t bytes) { roomLeft_ += bytes; }

 private:
  static constexpr bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void typeMismatch(const char* kind, std::string_view target);
  bool fill();
  int endInside();
  int peekRaw();
  int next();
  int nextNonSpaceSlow();
  int peekNonSpaceSlow();
  void skipDigits();
  bool number(int c);
  bool hex4(std::uint32_t& value);
  bool escape(std::string& out);
  bool utf8Sequence(std::string& out);
  bool makeRoom(std::string& out, std::size_t more);
  bool skipString();

  Reader& reader_;
  const std::size_t blockSize_;
  std::unique_ptr<unsigned char[]> buf_;
  const unsigned char* p_;
  const unsigned char* end_;
  bool eof_ = false;
  std::optional<Error> fatal_;
  std::optional<std::string> typeError_;
  std::string key_;
  std::vector<bool> skipStack_;
  std::size_t roomLeft_ = SIZE_MAX;
  std::optional<Error> full_;
};

// Whether a decoded object key names the field `name` (lower-case ASCII): exactly, or else under
// Unicode simple case folding, so "VERSION" and "Url" name "version" and "url". Inline: decoders
// call it with constant names for every key they meet. Besides ASCII letters, only U+017F (long s)
// folds to 's' and U+212A (Kelvin sign) to 'k'; no other code point folds to an ASCII letter.
inline bool keyMatches(std::string_view key, std::string_view name) {
  if (key == name) return true;
  std::size_t i = 0;
  for (char n : name) {
    if (i >= key.size()) return false;
    auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      if (c != static_cast<unsigned char>(n)) return false;
      ++i;
    } else if (n == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (n == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == key.size();
}

}  // namespace tessaril::json
