// The Modrinth pack reader: modrinth.index.json's "files" (path, hashes, env, downloads,
// fileSize), and the files the pack carries under overrides/ and client-overrides/, in a .mrpack
// or in folders beside a modrinth.index.json.
#include <nlohmann/json.hpp>

#include "base/winpath.hpp"
#include "fs/folder.hpp"
#include "publish/upstream_pack.hpp"
#include "publish/upstream_reading.hpp"

namespace tessaril::publish {
namespace {

using nlohmann::json;

// A .mrpack is read into memory whole; Modrinth itself takes none of more than 500 MiB.
constexpr unsigned long long kArchiveLimit = 1024ull * 1024 * 1024;

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// One entry of "files"; `at` names it for messages when it has no path.
void readEntry(Pack& pack, const json& entry, const std::string& at) {
  const json* path = entry.is_object() ? member(entry, "path") : nullptr;
  if (!path || !path->is_string()) {
    pack.refusals.push_back({at, "entrée sans \"path\""});
    return;
  }
  PackFile file;
  file.name = path->get<std::string>();
  const std::string where = file.name;
  // A path that leaves the pack is refused even on a file the player would not get.
  const bool leaves = !leavesPack(where).empty();
  if (const json* env = member(entry, "env"); env && !leaves) {
    const json* client = env->is_object() ? member(*env, "client") : nullptr;
    if (client && client->is_string() && client->get<std::string>() == "unsupported") return;
  }
  if (leaves || !where.starts_with("mods/")) {
    reading::placeInMods(pack, std::move(file), where);
    return;
  }
  auto refuse = [&](std::string why) { pack.refusals.push_back({file.name, std::move(why)}); };
  const json* hashes = member(entry, "hashes");
  if (!hashes || !hashes->is_object()) return refuse("pas de \"hashes\"");
  // The stronger of the two the format requires.
  for (crypto::HashKind kind : {crypto::HashKind::Sha512, crypto::HashKind::Sha1}) {
    const json* h = member(*hashes, std::string(crypto::hashName(kind)).c_str());
    if (!h) continue;
    if (!h->is_string())
      return refuse("hash " + std::string(crypto::hashName(kind)) + " mal formé");
    std::string hex = h->get<std::string>();
    if (std::string why = reading::hashProblem(kind, hex); !why.empty()) return refuse(why);
    file.hash = PackHash{kind, std::move(hex)};
    break;
  }
  if (!file.hash) return refuse("ni sha512 ni sha1 dans \"hashes\"");
  const json* downloads = member(entry, "downloads");
  if (downloads && downloads->is_array()) {
    for (const json& url : *downloads) {
      if (url.is_string()) file.urls.push_back(url.get<std::string>());
    }
  }
  if (file.urls.empty()) return refuse("pas d'URL dans \"downloads\"");
  const json* size = member(entry, "fileSize");
  if (!size || !size->is_number_unsigned()) return refuse("pas de \"fileSize\"");
  file.size = size->get<unsigned long long>();
  reading::placeInMods(pack, std::move(file), where);
}

Status readIndex(Pack& pack, std::string_view text) {
  json index;
  try {
    index = json::parse(text);
  } catch (const json::exception& e) {
    return errorf("%s: modrinth.index.json n'est pas du JSON valide: %s", pack.label, e.what());
  }
  const json* files = index.is_object() ? member(index, "files") : nullptr;
  if (!files || !files->is_array()) {
    return errorf("%s: modrinth.index.json sans liste \"files\"", pack.label);
  }
  for (std::size_t i = 0; i < files->size(); ++i) {
    readEntry(pack, (*files)[i], "files[" + std::to_string(i) + "]");
  }
  return {};
}

// The layers a client applies after the listed files, later ones winning.
constexpr std::string_view kLayers[] = {"overrides/", "client-overrides/"};

Result<Pack> readArchive(const std::string& path, Pack pack) {
  Result<std::string> bytes = reading::readDiskFile(path, kArchiveLimit);
  if (!bytes) return errorf("%s illisible: %w", pack.label, bytes.error());
  Result<ZipArchive> zip = ZipArchive::open(std::move(*bytes), pack.label);
  if (!zip) return std::move(zip).error();
  auto archive = std::make_shared<const ZipArchive>(std::move(*zip));
  pack.zip = archive;
  const auto& entries = archive->entries();
  std::optional<std::size_t> indexEntry;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    if (std::string why = leavesPack(name); !why.empty()) {
      pack.refusals.push_back({name, why});
    } else if (name == "modrinth.index.json") {
      indexEntry = i;
    }
  }
  if (!indexEntry) return errorf("%s: pas de modrinth.index.json dans l'archive", pack.label);
  Result<std::string> text = archive->readAll(*indexEntry, reading::kIndexLimit);
  if (!text) return std::move(text).error();
  if (Status st = readIndex(pack, *text); !st) return st.error();
  for (std::string_view layer : kLayers) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string& name = entries[i].name;
      if (!name.starts_with(layer) || name.back() == '/' || !leavesPack(name).empty()) continue;
      PackFile file;
      file.name = name;
      file.zipEntry = i;
      file.size = entries[i].size;
      reading::placeInMods(pack, std::move(file), std::string_view(name).substr(layer.size()));
    }
  }
  return pack;
}

// An unpacked pack: the index, and its layers as folders beside it.
Result<Pack> readUnpacked(const std::string& path, Pack pack) {
  Result<std::string> text = reading::readDiskFile(path, reading::kIndexLimit);
  if (!text) return errorf("%s illisible: %w", pack.label, text.error());
  if (Status st = readIndex(pack, *text); !st) return st.error();
  const std::string dir = reading::folderOf(path);
  for (std::string_view layer : kLayers) {
    const std::string folder = dir + "/" + std::string(layer);
    Result<fs::Resolved> there = fs::resolve(folder);
    if (!there || there->kind != fs::Kind::Folder) continue;
    Result<Scan> scan = scanFolder(folder);
    if (!scan) return std::move(scan).error();
    // Names are the program's business under mods/ alone; elsewhere they are only warned about.
    for (const Refusal& r : scan->refusals) {
      if (r.relative.starts_with("mods/")) {
        pack.refusals.push_back({std::string(layer) + r.relative, r.reason});
      } else {
        pack.outside.push_back(std::string(layer) + r.relative);
      }
    }
    for (const SourceFile& f : scan->files) {
      PackFile file;
      file.name = std::string(layer) + f.relative;
      file.diskPath = f.diskPath;
      file.size = f.size;
      reading::placeInMods(pack, std::move(file), f.relative);
    }
  }
  return pack;
}

}  // namespace

Result<Pack> readModrinthPack(const std::string& path) {
  Pack pack;
  pack.label = winpath::base(path);
  Result<Pack> read = pack.label.ends_with(".mrpack") ? readArchive(path, std::move(pack))
                                                      : readUnpacked(path, std::move(pack));
  if (read) reading::finish(*read);
  return read;
}

}  // namespace tessaril::publish
