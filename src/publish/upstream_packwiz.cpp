// The packwiz pack reader: pack.toml names index.toml and its hash; index.toml lists every file
// of the pack with its hash, a .pw.toml ("metafile") for each one downloaded from elsewhere. The
// index and every file it lists are checked against the hashes that name them, as packwiz's own
// installer does, so a pack edited since its last refresh is refused rather than half read.
#include <toml++/toml.h>

#include "base/winpath.hpp"
#include "publish/upstream_pack.hpp"
#include "publish/upstream_reading.hpp"

namespace tessaril::publish {
namespace {

Result<toml::table> parseToml(std::string_view text, const std::string& name) {
  try {
    return toml::parse(text, name);
  } catch (const toml::parse_error& e) {
    return errorf("%s n'est pas du TOML valide (ligne %d, colonne %d): %s", name,
                  static_cast<long long>(e.source().begin.line),
                  static_cast<long long>(e.source().begin.column), std::string(e.description()));
  }
}

template <class View>
std::string text(const View& node) {
  return node.value_or(std::string());
}

// Why `bytes` do not have the hash `hex` of the format `format` ("" when they do).
std::string hashMismatch(std::string_view bytes, const std::string& format, std::string hex) {
  std::optional<crypto::HashKind> kind = reading::hashKind(format);
  if (!kind) return "hash-format inconnu: " + format;
  if (std::string why = reading::hashProblem(*kind, hex); !why.empty()) return why;
  crypto::Hasher hasher(*kind);
  hasher.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return hasher.finishText() == hex ? "" : "ne correspond pas à son hash " + format;
}

// One .pw.toml: the file it describes goes at `packPath`'s folder under its "filename".
void readMetafile(Pack& pack, const std::string& entryName, std::string_view content,
                  const std::string& placedAt) {
  auto refuse = [&](std::string why) { pack.refusals.push_back({entryName, std::move(why)}); };
  Result<toml::table> meta = parseToml(content, entryName);
  if (!meta) return refuse(meta.error().text());
  const toml::table& t = *meta;
  const std::string filename = text(t["filename"]);
  if (filename.empty()) return refuse("pas de \"filename\"");
  const std::string dir =
      placedAt.find('/') == std::string::npos ? "" : placedAt.substr(0, placedAt.rfind('/') + 1);
  PackFile file;
  file.name = entryName;
  const std::string packPath = dir + filename;
  // A path that leaves the pack is refused even on a file the player would not get.
  const bool leaves = !leavesPack(packPath).empty();
  if (!leaves && text(t["side"]) == "server") return;
  if (leaves || !packPath.starts_with("mods/")) {
    reading::placeInMods(pack, std::move(file), packPath);
    return;
  }
  const std::string mode = text(t["download"]["mode"]);
  const std::string format = text(t["download"]["hash-format"]);
  if (mode == "metadata:curseforge") {
    return refuse("fichier CurseForge sans URL publique (mode metadata:curseforge)");
  }
  if (!mode.empty() && mode != "url") return refuse("mode de téléchargement inconnu: " + mode);
  std::optional<crypto::HashKind> kind = reading::hashKind(format);
  if (!kind) {
    return refuse(format == "murmur2"
                      ? "hash murmur2 seul, que l'outil ne sait pas vérifier"
                      : "hash-format inconnu: " + (format.empty() ? "(absent)" : format));
  }
  std::string hex = text(t["download"]["hash"]);
  if (std::string why = reading::hashProblem(*kind, hex); !why.empty()) return refuse(why);
  file.hash = PackHash{*kind, std::move(hex)};
  const std::string url = text(t["download"]["url"]);
  if (url.empty()) return refuse("pas d'URL dans [download]");
  file.urls.push_back(url);
  reading::placeInMods(pack, std::move(file), packPath);
}

}  // namespace

Result<Pack> readPackwizPack(const std::string& packToml) {
  Pack pack;
  pack.label = winpath::base(packToml);
  Result<std::string> packText = reading::readDiskFile(packToml, reading::kIndexLimit);
  if (!packText) return errorf("%s illisible: %w", pack.label, packText.error());
  Result<toml::table> packTable = parseToml(*packText, pack.label);
  if (!packTable) return std::move(packTable).error();
  const std::string indexName = text((*packTable)["index"]["file"]);
  if (indexName.empty()) return errorf("%s: pas de [index] file", pack.label);
  if (std::string why = leavesPack(indexName); !why.empty()) {
    return errorf("%s: index %s: %s", pack.label, indexName, why);
  }
  const std::string root = reading::folderOf(packToml);
  const std::string indexPath = root + "/" + indexName;
  Result<std::string> indexText = reading::readDiskFile(indexPath, reading::kIndexLimit);
  if (!indexText) return errorf("%s illisible: %w", indexName, indexText.error());
  if (std::string why = hashMismatch(*indexText, text((*packTable)["index"]["hash-format"]),
                                     text((*packTable)["index"]["hash"]));
      !why.empty()) {
    return errorf("%s: %s dans %s (packwiz refresh?)", indexName, why, pack.label);
  }
  Result<toml::table> index = parseToml(*indexText, indexName);
  if (!index) return std::move(index).error();
  const std::string indexFormat = text((*index)["hash-format"]);
  const std::string indexDir = reading::folderOf(indexPath);
  const toml::array* files = (*index)["files"].as_array();
  if (!files) return pack;
  for (const toml::node& node : *files) {
    const toml::table* entry = node.as_table();
    if (!entry) return errorf("%s: entrée de [[files]] qui n'est pas une table", indexName);
    const std::string name = text((*entry)["file"]);
    const std::string alias = text((*entry)["alias"]);
    const std::string placedAt = alias.empty() ? name : alias;
    auto refuse = [&](std::string why) { pack.refusals.push_back({name, std::move(why)}); };
    if (name.empty()) return errorf("%s: entrée de [[files]] sans \"file\"", indexName);
    if (std::string why = leavesPack(name); !why.empty()) {
      refuse(why);
      continue;
    }
    if (std::string why = leavesPack(placedAt); !why.empty()) {
      refuse("alias " + alias + ": " + why);
      continue;
    }
    const bool metafile = (*entry)["metafile"].value_or(false);
    const std::string format = (*entry)["hash-format"].value_or(indexFormat);
    const std::string hash = text((*entry)["hash"]);
    const std::string diskPath = indexDir + "/" + name;
    if (!metafile) {
      // A file the pack carries; its bytes are checked against the index when it is hashed.
      PackFile file;
      file.name = name;
      file.diskPath = diskPath;
      std::optional<crypto::HashKind> kind = reading::hashKind(format);
      std::string hex = hash;
      if (!kind) {
        if (placedAt.starts_with("mods/"))
          refuse("hash-format inconnu: " + format);
        else
          reading::placeInMods(pack, std::move(file), placedAt);
        continue;
      }
      if (std::string why = reading::hashProblem(*kind, hex); !why.empty()) {
        refuse(why);
        continue;
      }
      file.hash = PackHash{*kind, std::move(hex)};
      reading::placeInMods(pack, std::move(file), placedAt);
      continue;
    }
    Result<std::string> content = reading::readDiskFile(diskPath, reading::kIndexLimit);
    if (!content) {
      refuse(content.error().text());
      continue;
    }
    if (std::string why = hashMismatch(*content, format, hash); !why.empty()) {
      refuse(why + " dans " + indexName + " (packwiz refresh?)");
      continue;
    }
    readMetafile(pack, name, *content, placedAt);
  }
  reading::finish(pack);
  return pack;
}

}  // namespace tessaril::publish
