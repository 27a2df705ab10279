// What both pack readers share: the path rules, the hash texts, and the choice of reader.
#include "publish/upstream_pack.hpp"

#include <algorithm>

#include "base/winpath.hpp"
#include "publish/upstream_reading.hpp"

namespace tessaril::publish {

std::string leavesPack(std::string_view path) {
  if (path.empty()) return "chemin vide";
  if (path.front() == '/' || path.front() == '\\' || !winpath::volumeName(path).empty()) {
    return "chemin absolu, qui sort du pack";
  }
  // Either separator: a launcher on Windows takes both.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return "chemin qui sort du pack (..)";
    start = end + 1;
  }
  return "";
}

namespace reading {

std::optional<crypto::HashKind> hashKind(std::string_view name) {
  for (crypto::HashKind kind : {crypto::HashKind::Md5, crypto::HashKind::Sha1,
                                crypto::HashKind::Sha256, crypto::HashKind::Sha512}) {
    if (name == crypto::hashName(kind)) return kind;
  }
  return std::nullopt;
}

std::string hashProblem(crypto::HashKind kind, std::string& hex) {
  std::string lower = hex;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool isHex = std::all_of(lower.begin(), lower.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!isHex || lower.size() != 2 * crypto::hashSize(kind)) {
    return "hash " + std::string(crypto::hashName(kind)) + " mal formé: " + hex;
  }
  hex = std::move(lower);
  return "";
}

bool placeInMods(Pack& pack, PackFile file, std::string_view packPath) {
  if (std::string why = leavesPack(packPath); !why.empty()) {
    pack.refusals.push_back({file.name, why});
    return false;
  }
  if (!packPath.starts_with("mods/")) {
    pack.outside.push_back(file.name);
    return false;
  }
  file.path = std::string(packPath.substr(5));
  if (file.path.empty() || file.path.back() == '/') return false;  // a folder
  if (std::string why = nameProblem(file.path); !why.empty()) {
    pack.refusals.push_back({file.name, why});
    return false;
  }
  // A later layer of the pack replaces an earlier one at the same path, as launchers apply them.
  auto same = std::find_if(pack.files.begin(), pack.files.end(),
                           [&](const PackFile& f) { return f.path == file.path; });
  if (same != pack.files.end()) {
    *same = std::move(file);
  } else {
    pack.files.push_back(std::move(file));
  }
  return true;
}

Result<std::string> readDiskFile(const std::string& path, unsigned long long limit) {
  Result<fs::File> file = fs::File::openRead(path);
  if (!file) return std::move(file).error();
  std::string out;
  std::array<std::byte, 64 * 1024> block;
  for (;;) {
    Result<std::size_t> n = file->read(block);
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    if (out.size() + *n > limit) {
      return errorf("%s fait plus de %s octets", path, std::to_string(limit));
    }
    out.append(reinterpret_cast<const char*>(block.data()), *n);
  }
  return out;
}

void finish(Pack& pack) {
  std::sort(pack.files.begin(), pack.files.end(),
            [](const PackFile& a, const PackFile& b) { return a.path < b.path; });
  std::sort(pack.outside.begin(), pack.outside.end());
  pack.outside.erase(std::unique(pack.outside.begin(), pack.outside.end()), pack.outside.end());
  std::sort(pack.refusals.begin(), pack.refusals.end(),
            [](const Refusal& a, const Refusal& b) { return a.relative < b.relative; });
}

}  // namespace reading

Result<Pack> readPack(const std::string& path) {
  const std::string name = winpath::base(path);
  if (name.ends_with(".mrpack") || name == "modrinth.index.json") return readModrinthPack(path);
  if (name.ends_with(".toml")) return readPackwizPack(path);
  return errorf("%s: ni un .mrpack, ni un modrinth.index.json, ni un pack.toml de packwiz", path);
}

}  // namespace tessaril::publish
