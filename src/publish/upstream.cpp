#include "publish/upstream.hpp"

#include <algorithm>
#include <map>

#include "crypto/hash.hpp"
#include "crypto/sha256.hpp"
#include "fs/file.hpp"
#include "publish/upstream_fetch.hpp"
#include "publish/upstream_pack.hpp"
#include "publish/upstream_reading.hpp"

namespace tessaril::publish {
namespace {

// The bytes of a file the pack carries.
Result<std::string> carriedBytes(const Pack& pack, const PackFile& file) {
  if (file.zipEntry) return pack.zip->readAll(*file.zipEntry, ~0ull);
  Result<std::string> bytes = reading::readDiskFile(file.diskPath, ~0ull);
  if (!bytes) return errorf("illisible: %w", bytes.error());
  return bytes;
}

// The SHA-256 of a carried file, after its pack hash when the pack gives one; or why not.
std::string hashCarried(const Pack& pack, const PackFile& file, std::string& sha256) {
  Result<std::string> bytes = carriedBytes(pack, file);
  if (!bytes) return bytes.error().text();
  const auto view = std::as_bytes(std::span(bytes->data(), bytes->size()));
  if (file.hash) {
    crypto::Hasher h(file.hash->kind);
    h.update(view);
    if (h.finishText() != file.hash->hex) {
      return std::string(crypto::hashName(file.hash->kind)) + " différent de celui du pack";
    }
  }
  crypto::Sha256 sha;
  sha.update(view);
  sha256 = crypto::digestText(sha.finish());
  return "";
}

}  // namespace

net::ClientOptions UpstreamOptions::defaultClient() {
  net::ClientOptions o;
  o.timeout = std::chrono::seconds(120);
  o.refuseHttpsToHttp = true;
  return o;
}

Result<Upstream> gatherUpstream(const std::string& packPath, const UpstreamOptions& options,
                                const std::vector<SourceFile>& local,
                                const std::function<void(std::size_t, std::size_t)>& progress) {
  Result<Pack> read = readPack(packPath);
  if (!read) return std::move(read).error();
  auto pack = std::make_shared<const Pack>(std::move(*read));
  Upstream up;
  up.pack = pack;
  up.outside = pack->outside;
  up.refusals = pack->refusals;

  // Windows folders ignore letter case: the folder's files and the pack's must not meet.
  std::map<std::string, std::string> byFolded;
  for (const SourceFile& f : local) byFolded.emplace(foldedName(f.relative), f.relative);
  std::vector<const PackFile*> toFetch;
  std::vector<const PackFile*> carried;
  for (const PackFile& f : pack->files) {
    auto [pos, fresh] = byFolded.emplace(foldedName(f.path), f.path);
    if (!fresh) {
      up.refusals.push_back(
          {f.name, pos->second == f.path
                       ? "le dossier a aussi " + f.path
                       : "même nom que " + pos->second + " à la casse près (Windows les confond)"});
      continue;
    }
    if (!f.carried()) {
      toFetch.push_back(&f);
    } else if (options.baseUrl.empty() || options.overridesOut.empty()) {
      up.refusals.push_back(
          {f.name,
           "fichier du pack sans URL: il faut --base-url et --overrides-out pour le publier"});
    } else {
      carried.push_back(&f);
    }
  }
  // Nothing is fetched for a pack refused already.
  if (!up.refusals.empty()) return up;

  for (const PackFile* f : carried) {
    std::string sha256;
    if (std::string why = hashCarried(*pack, *f, sha256); !why.empty()) {
      up.refusals.push_back({f->name, why});
      continue;
    }
    up.files.push_back({f->path, fileUrl(options.baseUrl, f->path), sha256});
    ++up.carried;
  }
  FetchOptions fetch{options.client, options.cacheDir, options.parallel};
  std::vector<FetchOutcome> outcomes = fetchFiles(toFetch, fetch, progress);
  for (std::size_t i = 0; i < toFetch.size(); ++i) {
    if (!outcomes[i].ok) {
      up.refusals.push_back({toFetch[i]->name, outcomes[i].reason});
      continue;
    }
    up.files.push_back({toFetch[i]->path, outcomes[i].url, outcomes[i].sha256});
    ++(outcomes[i].fromCache ? up.cached : up.fetched);
  }
  std::sort(up.files.begin(), up.files.end(),
            [](const ManifestFile& a, const ManifestFile& b) { return a.Path < b.Path; });
  std::sort(up.refusals.begin(), up.refusals.end(),
            [](const Refusal& a, const Refusal& b) { return a.relative < b.relative; });
  return up;
}

Status writeCarried(const Upstream& upstream, const UpstreamOptions& options) {
  for (const PackFile& f : upstream.pack->files) {
    if (!f.carried()) continue;
    Result<std::string> bytes = carriedBytes(*upstream.pack, f);
    if (!bytes) return errorf("%s: %w", f.name, bytes.error());
    const std::string to = options.overridesOut + "/" + f.path;
    if (Status st = fs::mkdirAll(to.substr(0, to.rfind('/'))); !st) return st;
    if (Status st = writeNewFile(to, *bytes, 0666, true); !st) return st;
  }
  return {};
}

std::string outsideWarning(const Upstream& upstream) {
  if (upstream.outside.empty()) return "";
  std::string text = "attention: " + std::to_string(upstream.outside.size()) +
                     " fichier(s) du pack hors de mods/ ne sont pas publiés (le programme n'écrit "
                     "que dans le dossier mods):";
  for (const std::string& name : upstream.outside) text += "\n  " + name;
  return text;
}

}  // namespace tessaril::publish
