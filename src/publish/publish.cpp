#include "publish/publish.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/paths.hpp"
#include "app/retire.hpp"
#include "base/utf8.hpp"
#include "base/winpath.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sha256.hpp"
#include "fs/file.hpp"
#include "fs/folder.hpp"

namespace tessaril::publish {
namespace {

bool validUtf8(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = utf8::validPrefix(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string describeChar(unsigned char c) {
  if (c < 0x20) {
    static constexpr char hex[] = "0123456789ABCDEF";
    return std::string("U+00") + hex[c >> 4] + hex[c & 15];
  }
  return std::string(1, static_cast<char>(c));
}

}  // namespace

std::string foldedName(std::string_view relative) {
  return asciiUpper(relative);
}

std::string nameProblem(const std::string& relative) {
  if (!validUtf8(relative)) return "nom qui n'est pas en UTF-8 valide";
  if (relative.find('\\') != std::string::npos) {
    return "contient une barre oblique inverse, que Windows lit comme un séparateur";
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string_view element(relative.data() + start, end - start);
    for (unsigned char c : element) {
      if (c < 0x20 ||
          std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) {
        return "caractère interdit sous Windows: " + describeChar(c);
      }
    }
    if (!element.empty() && (element.back() == '.' || element.back() == ' ')) {
      return "nom terminé par un point ou une espace, que Windows retire";
    }
    if (winpath::isReservedName(element)) {
      return "nom réservé par Windows: " + std::string(element);
    }
    start = end + 1;
  }
  Result<std::string> vetted = safeRelativePath(relative);
  if (!vetted) return vetted.error().text();
  std::string expected = relative;
  std::replace(expected.begin(), expected.end(), '/', '\\');
  if (*vetted != expected) {
    return "le programme l'installerait sous un autre nom (" + *vetted + ")";
  }
  return "";
}

Result<Scan> scanFolder(const std::string& root) {
  // Through the file layer on every platform: the C++ library's walk on Windows sees no link and
  // reads names through the ANSI code page.
  Result<fs::Resolved> top = fs::resolve(root);
  if (!top) return errorf("dossier illisible: %w", top.error());
  if (top->kind != fs::Kind::Folder) return errorf("pas un dossier: %s", root);
  const std::string rootPath = top->path;
  // Paths the layer resolved use one separator per platform; names with a backslash are refused
  // before they are joined, so either separator can stand for the other here.
  const auto sameSeparators = [](std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
  };
  std::string rootPrefix = sameSeparators(rootPath);
  if (rootPrefix.back() != '/') rootPrefix += '/';
  const auto inside = [&](const std::string& p) {
    return sameSeparators(p).starts_with(rootPrefix);
  };

  Scan scan;
  std::set<std::string> visited{rootPath};
  // Depth-first over (folder as resolved, relative prefix). Every name is resolved, links or not,
  // so a link the system does not show as one (Wine's view of a Linux link) is judged by where it
  // leads all the same; a loop is walked once.
  std::vector<std::pair<std::string, std::string>> pending{{rootPath, ""}};
  while (!pending.empty()) {
    auto [dir, prefix] = std::move(pending.back());
    pending.pop_back();
    Result<std::vector<fs::FolderEntry>> entries = fs::listFolder(dir);
    if (!entries) return errorf("dossier illisible: %w", entries.error());
    for (const fs::FolderEntry& entry : *entries) {
      const std::string rel = prefix + entry.name;
      if (entry.name.find('\\') != std::string::npos) {
        scan.refusals.push_back({rel, nameProblem(rel)});
        continue;
      }
      const bool link = entry.kind == fs::Kind::Link || entry.kind == fs::Kind::Junction;
      Result<fs::Resolved> target = fs::resolve(dir + "/" + entry.name);
      if (!target) {
        if (!link) return errorf("dossier illisible: %w", target.error());
        scan.refusals.push_back({rel, "lien symbolique cassé"});
        continue;
      }
      if (!inside(target->path)) {
        scan.refusals.push_back({rel, entry.kind == fs::Kind::Junction
                                          ? "jonction qui sort du dossier"
                                          : "lien symbolique qui sort du dossier"});
        continue;
      }
      if (target->kind == fs::Kind::Folder) {
        if (visited.insert(target->path).second) pending.push_back({target->path, rel + "/"});
        continue;
      }
      if (target->kind != fs::Kind::File) {
        scan.refusals.push_back({rel, "ni un fichier ni un dossier"});
        continue;
      }
      if (rel.ends_with(".download")) continue;  // the program's own temporary files
      if (std::string why = nameProblem(rel); !why.empty()) {
        scan.refusals.push_back({rel, why});
        continue;
      }
      scan.files.push_back({rel, target->path, target->size});
    }
  }

  std::sort(scan.files.begin(), scan.files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.relative < b.relative; });
  // Windows folders ignore letter case: two names that differ only by it would overwrite each
  // other in the mods folder.
  std::map<std::string, std::string> byFolded;
  for (const SourceFile& f : scan.files) {
    auto [pos, fresh] = byFolded.emplace(asciiUpper(f.relative), f.relative);
    if (!fresh) {
      scan.refusals.push_back(
          {f.relative, "même nom que " + pos->second + " à la casse près (Windows les confond)"});
    }
  }
  std::sort(scan.refusals.begin(), scan.refusals.end(),
            [](const Refusal& a, const Refusal& b) { return a.relative < b.relative; });
  return scan;
}

std::string fileUrl(const std::string& baseUrl, const std::string& relative) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url = baseUrl;
  if (url.empty() || url.back() != '/') url += '/';
  for (unsigned char c : relative) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

namespace {

Result<std::string> hashOne(const std::string& path) {
  Result<fs::File> file = fs::File::openRead(path);
  if (!file) return std::move(file).error();
  crypto::Sha256 sha;
  std::array<std::byte, 32 * 1024> block;
  for (;;) {
    Result<std::size_t> n = file->read(block);
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    sha.update(std::span<const std::byte>(block.data(), *n));
  }
  return crypto::digestText(sha.finish());
}

}  // namespace

Result<std::vector<std::string>> hashFiles(const std::vector<SourceFile>& files, unsigned threads,
                                           const Progress& progress) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, std::max<std::size_t>(files.size(), 1));

  // Largest files first, so no thread is left alone with a big one at the end.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  unsigned long long total = 0;
  for (const SourceFile& f : files) total += f.size;

  std::vector<std::string> digests(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::optional<Error> firstError;
  unsigned long long done = 0;
  auto worker = [&] {
    for (std::size_t k; !failed && (k = next++) < order.size();) {
      const SourceFile& f = files[order[k]];
      Result<std::string> d = hashOne(f.diskPath);
      std::lock_guard lock(mu);
      if (!d) {
        if (!firstError) firstError = errorf("impossible de lire %s: %w", f.relative, d.error());
        failed = true;
        return;
      }
      digests[order[k]] = std::move(*d);
      done += f.size;
      if (progress) progress(done, total);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  if (firstError) return *firstError;
  return digests;
}

std::string renderManifest(const Manifest& manifest) {
  return manifestToJson(manifest, ManifestLayout::File);
}

Result<Manifest> readManifestFile(const std::string& path) {
  Result<fs::File> file = fs::File::openRead(path);
  if (!file) return std::move(file).error();
  Result<Manifest> manifest = decodeManifest(*file);
  if (!manifest) return errorf("manifest JSON invalide: %w", manifest.error());
  if (Status valid = validateManifest(*manifest); !valid) return std::move(valid).error();
  return manifest;
}

Result<Manifest> readPreviousManifest(const std::string& path) {
  Result<Manifest> manifest = readManifestFile(path);
  if (!manifest) return manifest;
  for (const ManifestFile& f : manifest->Files) {
    if (Result<std::string> vetted = safeRelativePath(f.Path); !vetted) return vetted.error();
  }
  for (const RetiredFile& r : manifest->Retired) {
    if (Result<std::string> vetted = safeRelativePath(r.Path); !vetted) return vetted.error();
  }
  return manifest;
}

std::vector<RetiredFile> retiredEntries(const std::vector<ManifestFile>& files,
                                        const std::vector<Manifest>& previous) {
  // The file a path names in the mods folder, or nothing for a path that was not vetted.
  const auto fileOf = [](const std::string& path) -> std::optional<std::string> {
    Result<std::string> relative = safeRelativePath(path);
    if (!relative) return std::nullopt;
    return sameFileKey(*relative);
  };
  std::unordered_set<std::string> listed;
  for (const ManifestFile& f : files) {
    if (auto key = fileOf(f.Path)) listed.insert(std::move(*key));
  }
  std::set<std::pair<std::string, std::string>> retired;
  const auto consider = [&](const std::string& path, const std::string& digest) {
    auto key = fileOf(path);
    if (key && !listed.contains(*key)) retired.emplace(path, digest);
  };
  for (const Manifest& m : previous) {
    for (const ManifestFile& f : m.Files) consider(f.Path, f.SHA256);
    // Carried on, so that a player who skipped a release loses its files too.
    for (const RetiredFile& r : m.Retired) consider(r.Path, r.SHA256);
  }
  std::vector<RetiredFile> out;
  out.reserve(retired.size());
  for (const auto& [path, digest] : retired) out.push_back({path, digest});
  return out;
}

std::vector<Refusal> retiredProblems(const Manifest& manifest) {
  std::unordered_map<std::string, std::string> listed;
  for (const ManifestFile& f : manifest.Files) {
    if (Result<std::string> relative = safeRelativePath(f.Path)) {
      listed.emplace(sameFileKey(*relative), f.Path);
    }
  }
  std::vector<Refusal> problems;
  for (const RetiredFile& r : manifest.Retired) {
    Result<std::string> relative = safeRelativePath(r.Path);
    if (!relative) {
      problems.push_back({r.Path, relative.error().text()});
    } else if (auto named = listed.find(sameFileKey(*relative)); named != listed.end()) {
      problems.push_back({r.Path, "la release liste le même fichier (" + named->second + ")"});
    }
  }
  return problems;
}

Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode, bool replace) {
  auto exists = [&]() -> Result<bool> {
    Result<fs::File> probe = fs::File::openRead(path);
    if (probe) return true;
    if (fs::isNotExist(probe.error())) return false;
    return probe.error();
  };
  Result<bool> there = exists();
  if (!there) return there.error();
  if (*there && !replace) return errorf("%s existe déjà (--force pour le remplacer)", path);

  std::array<std::uint8_t, 6> random{};
  if (Status st = crypto::randomBytes(random); !st) return st;
  std::string temp = path + ".tmp-";
  for (std::uint8_t c : random) {
    temp += "0123456789abcdef"[c >> 4];
    temp += "0123456789abcdef"[c & 15];
  }
  Result<fs::File> file = fs::File::createNew(temp, mode);
  if (!file) return file.error();
  Status written = file->writeAll(std::as_bytes(std::span(bytes.data(), bytes.size())));
  Status closed = file->close();
  if (written && closed && !replace) {
    // Looked at again at the last moment: the rename would replace what appeared meanwhile.
    Result<bool> again = exists();
    if (!again || *again) {
      (void)fs::remove(temp);
      if (!again) return again.error();
      return errorf("%s existe déjà (--force pour le remplacer)", path);
    }
  }
  if (!written || !closed) {
    (void)fs::remove(temp);
    return written ? closed : written;
  }
  if (Status renamed = fs::rename(temp, path); !renamed) {
    (void)fs::remove(temp);
    return renamed;
  }
  return {};
}

}  // namespace tessaril::publish
