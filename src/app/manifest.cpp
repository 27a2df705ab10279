#include "app/manifest.hpp"

#include "app/json_text.hpp"

namespace tessaril {

std::string manifestToJson(const Manifest& manifest) {
  std::string out;
  out.reserve(64 + manifest.Version.size() + manifest.Files.size() * 160);
  out += "{\"version\":";
  json::appendJsonString(out, manifest.Version);
  out += ",\"files\":";
  if (manifest.FilesNull) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
      const ManifestFile& f = manifest.Files[i];
      if (i > 0) out += ',';
      out += "{\"path\":";
      json::appendJsonString(out, f.Path);
      out += ",\"url\":";
      json::appendJsonString(out, f.URL);
      out += ",\"sha256\":";
      json::appendJsonString(out, f.SHA256);
      out += '}';
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace tessaril
