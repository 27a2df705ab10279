// The manifest's schema: which keys fill which fields and how each value is taken, the
// completeness rule, and the encoding for the page.
#include "app/manifest.hpp"

#include <algorithm>
#include <string_view>

#include "base/json_scanner.hpp"
#include "base/json_text.hpp"

namespace tessaril {

namespace {

// Decodes the first JSON value straight into a Manifest, in one pass. Only the manifest's own
// fields recurse (object, list, entry, text: three levels at most); everything else is skipped
// by the scanner.
class ManifestDecoder {
 public:
  explicit ManifestDecoder(Reader& body) : in_(body, kManifestReadBlock) {
    in_.limitRoom(kManifestRoom, Error(kManifestTooLarge));
  }

  Result<Manifest> run() {
    Manifest manifest;
    const int c = in_.first();
    if (c == '{') {
      topObject(manifest);
    } else if (c == 'n') {
      in_.literal("null");  // a top-level null leaves every field empty
    } else if (c >= 0) {
      in_.wrongKind(c, "value of type Manifest");
    }
    if (Status outcome = in_.outcome(); !outcome) return std::move(outcome).error();
    return manifest;
  }

 private:
  // A text field: a string replaces it, null leaves it as it was.
  bool text(std::string& field, std::string_view target) {
    const int c = in_.nextNonSpace();
    if (c == '"') return in_.string(field);
    if (c == 'n') return in_.literal("null");
    return in_.wrongKind(c, target);
  }

  bool topObject(Manifest& m) {
    return in_.object([&](std::string_view key) {
      if (json::keyMatches(key, "version")) {
        return text(m.Version, "field Manifest.version of type string");
      }
      if (json::keyMatches(key, "files")) {
        return list(m.Files, "field Manifest.files of type []ManifestFile", &m.FilesNull,
                    [&](ManifestFile& f) { return fileEntry(f); });
      }
      if (json::keyMatches(key, "retired")) {
        return list(m.Retired, "field Manifest.retired of type []RetiredFile", nullptr,
                    [&](RetiredFile& r) { return retiredEntry(r); });
      }
      return in_.skipValue(in_.nextNonSpace());
    });
  }

  // "files" or "retired": an array is decoded over the entries already there (a repeated key),
  // null empties the list; `null`, when given, records which of the two came last.
  template <class Entry, class DecodeEntry>
  bool list(std::vector<Entry>& entries, std::string_view target, bool* null,
            DecodeEntry decodeEntry) {
    int c = in_.nextNonSpace();
    if (c == 'n') {
      if (!in_.literal("null")) return false;
      entries.clear();
      if (null != nullptr) *null = true;
      return true;
    }
    if (c != '[') return in_.wrongKind(c, target);
    std::size_t count = 0;
    if (in_.peekNonSpace() == ']') {
      in_.skipPeeked();
    } else {
      for (;;) {
        if (count == entries.size()) {
          if (entries.size() == entries.capacity() && !grow(entries)) return false;
          if (!in_.takeRoom(sizeof(Entry))) return false;
          entries.emplace_back();
        }
        if (!decodeEntry(entries[count])) return false;
        ++count;
        c = in_.nextNonSpace();
        if (c == ']') break;
        if (c != ',') return in_.syntax(c, "after array element");
      }
    }
    entries.resize(count);
    if (null != nullptr) *null = false;
    return true;
  }

  // Half as much room again. Only the entries made count against the room, as the rest of a
  // list's room is never touched; while they move, the old ones are held as well.
  template <class Entry>
  bool grow(std::vector<Entry>& entries) {
    const std::size_t had = entries.capacity();
    if (!in_.takeRoom(had * sizeof(Entry))) return false;
    entries.reserve(std::max<std::size_t>(16, had + had / 2));
    in_.giveRoom(had * sizeof(Entry));
    return true;
  }

  // One element of a list, decoded over what it holds; null leaves it as it is.
  template <class OnMember>
  bool element(std::string_view target, OnMember onMember) {
    const int c = in_.nextNonSpace();
    if (c == 'n') return in_.literal("null");
    if (c != '{') return in_.wrongKind(c, target);
    return in_.object(onMember);
  }

  bool fileEntry(ManifestFile& file) {
    return element("field Manifest.files of type ManifestFile", [&](std::string_view key) {
      if (json::keyMatches(key, "path")) {
        return text(file.Path, "field ManifestFile.files.path of type string");
      }
      if (json::keyMatches(key, "url")) {
        return text(file.URL, "field ManifestFile.files.url of type string");
      }
      if (json::keyMatches(key, "sha256")) {
        return text(file.SHA256, "field ManifestFile.files.sha256 of type string");
      }
      return in_.skipValue(in_.nextNonSpace());
    });
  }

  bool retiredEntry(RetiredFile& file) {
    return element("field Manifest.retired of type RetiredFile", [&](std::string_view key) {
      if (json::keyMatches(key, "path")) {
        return text(file.Path, "field RetiredFile.retired.path of type string");
      }
      if (json::keyMatches(key, "sha256")) {
        return text(file.SHA256, "field RetiredFile.retired.sha256 of type string");
      }
      return in_.skipValue(in_.nextNonSpace());
    });
  }

  json::Scanner in_;
};

}  // namespace

Result<Manifest> decodeManifest(Reader& body) {
  return ManifestDecoder(body).run();
}

Status validateManifest(const Manifest& manifest) {
  // The version comes first, so a manifest without one is reported as such whatever its
  // entries hold.
  if (manifest.Version.empty()) return Error("manifest sans version");
  for (const ManifestFile& file : manifest.Files) {
    if (file.Path.empty() || file.URL.empty() || file.SHA256.empty()) {
      return Error("manifest invalide: chaque fichier doit avoir path, url et sha256");
    }
  }
  for (const RetiredFile& file : manifest.Retired) {
    if (file.Path.empty() || file.SHA256.empty()) {
      return Error("manifest invalide: chaque fichier retiré doit avoir path et sha256");
    }
  }
  return {};
}

namespace {

// Writes the records in either layout; the two differ only in line breaks and blanks.
class ManifestWriter {
 public:
  explicit ManifestWriter(ManifestLayout layout) : indented_(layout == ManifestLayout::File) {}

  std::string run(const Manifest& m) {
    out_ += '{';
    text("version", m.Version, 1);
    out_ += ',';
    if (m.FilesNull && !indented_) {
      key("files", 1);
      out_ += "null";
    } else {
      list("files", m.Files, [&](const ManifestFile& f) {
        text("path", f.Path, 3);
        out_ += ',';
        text("url", f.URL, 3);
        out_ += ',';
        text("sha256", f.SHA256, 3);
      });
    }
    if (!m.Retired.empty()) {
      out_ += ',';
      list("retired", m.Retired, [&](const RetiredFile& r) {
        text("path", r.Path, 3);
        out_ += ',';
        text("sha256", r.SHA256, 3);
      });
    }
    newLine(0);
    out_ += '}';
    if (indented_) out_ += '\n';
    return std::move(out_);
  }

 private:
  void newLine(int depth) {
    if (!indented_) return;
    out_ += '\n';
    out_.append(2 * static_cast<std::size_t>(depth), ' ');
  }
  void key(std::string_view name, int depth) {
    newLine(depth);
    out_ += '"';
    out_ += name;
    out_ += indented_ ? "\": " : "\":";
  }
  void text(std::string_view name, const std::string& value, int depth) {
    key(name, depth);
    json::appendJsonString(out_, value);
  }
  template <class Entry, class Fields>
  void list(std::string_view name, const std::vector<Entry>& entries, Fields fields) {
    key(name, 1);
    out_ += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out_ += ',';
      newLine(2);
      out_ += '{';
      fields(entries[i]);
      newLine(2);
      out_ += '}';
    }
    if (!entries.empty()) newLine(1);
    out_ += ']';
  }

  const bool indented_;
  std::string out_;
};

}  // namespace

std::string manifestToJson(const Manifest& manifest, ManifestLayout layout) {
  return ManifestWriter(layout).run(manifest);
}

}  // namespace tessaril
