#include "publish/brand.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "app/release_host.hpp"
#include "base/display_text.hpp"
#include "fs/file.hpp"

namespace tessaril::publish {
namespace {

using settings::kAreaSize;

std::uint64_t load(std::string_view b, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// True when [at, at + size) lies inside the file.
bool within(std::string_view b, std::uint64_t at, std::uint64_t size) {
  return at <= b.size() && size <= b.size() - at;
}

// Where a byte range of the file lies: the loaded data of a section or segment ([begin, end)).
struct Range {
  std::uint64_t begin, end;
};

struct Layout {
  std::string description;
  std::vector<Range> loaded;
  // The headers that reading the file relies on. The loaded data of a section or segment may lie
  // over them (the first ELF segment holds the headers), but an area there is no area of ours:
  // rewriting it would break the copy's headers.
  std::vector<Range> headers;
  std::size_t checksumOffset = 0;
  bool authenticodeSigned = false;
};

Result<Layout> peLayout(std::string_view b) {
  const Error truncated("fichier tronqué: ses en-têtes PE décrivent plus d'octets qu'il n'en a");
  if (!within(b, 0x3c, 4)) return truncated;
  const std::uint64_t pe = load(b, 0x3c, 4);
  if (!within(b, pe, 24)) return truncated;
  if (b.substr(pe, 4) != std::string_view("PE\0\0", 4))
    return Error("fichier MZ sans en-tête PE: pas un programme Windows");
  const std::uint64_t sections = load(b, pe + 6, 2), optSize = load(b, pe + 20, 2);
  const std::uint64_t opt = pe + 24;
  if (!within(b, opt, optSize) || optSize < 2) return truncated;
  Layout out;
  const std::uint64_t magic = load(b, opt, 2);
  std::uint64_t dirs, dirCount;
  if (magic == 0x20b) {
    out.description = "programme Windows (PE32+)";
    dirs = opt + 112;
    dirCount = optSize >= 112 ? load(b, opt + 108, 4) : 0;
  } else if (magic == 0x10b) {
    out.description = "programme Windows (PE32)";
    dirs = opt + 96;
    dirCount = optSize >= 96 ? load(b, opt + 92, 4) : 0;
  } else {
    return Error("en-tête PE d'un type inconnu: pas un programme Windows");
  }
  if (optSize < 68) return truncated;
  out.checksumOffset = opt + 64;
  // Entry 4 of the data directories is the certificate table: an Authenticode signature.
  if (dirCount > 4 && dirs + 5 * 8 <= opt + optSize) {
    const std::uint64_t certAt = load(b, dirs + 32, 4), certSize = load(b, dirs + 36, 4);
    if (certSize != 0) {
      if (!within(b, certAt, certSize)) return truncated;
      out.authenticodeSigned = true;
    }
  }
  const std::uint64_t table = opt + optSize;
  if (!within(b, table, sections * 40)) return truncated;
  out.headers.push_back({0, std::max(table + sections * 40, load(b, opt + 60, 4))});
  for (std::uint64_t i = 0; i < sections; ++i) {
    const std::uint64_t s = table + i * 40;
    const std::uint64_t virtualSize = load(b, s + 8, 4), rawSize = load(b, s + 16, 4),
                        rawAt = load(b, s + 20, 4);
    if (rawSize == 0) continue;
    if (!within(b, rawAt, rawSize)) return truncated;
    out.loaded.push_back({rawAt, rawAt + std::min(rawSize, virtualSize ? virtualSize : rawSize)});
  }
  return out;
}

Result<Layout> elfLayout(std::string_view b) {
  const Error truncated("fichier tronqué: ses en-têtes ELF décrivent plus d'octets qu'il n'en a");
  if (b.size() < 52) return truncated;
  const int cls = static_cast<unsigned char>(b[4]);
  if (cls != 1 && cls != 2) return Error("ELF d'une classe inconnue: pas un programme Linux");
  if (b[5] != 1) return Error("ELF gros-boutiste: pas un programme Tessaril");
  const bool is64 = cls == 2;
  if (is64 && b.size() < 64) return truncated;
  Layout out;
  out.description = is64 ? "programme Linux (ELF 64 bits)" : "programme Linux (ELF 32 bits)";
  const std::uint64_t phoff = is64 ? load(b, 32, 8) : load(b, 28, 4);
  const std::uint64_t shoff = is64 ? load(b, 40, 8) : load(b, 32, 4);
  const std::uint64_t phentsize = load(b, is64 ? 54 : 42, 2), phnum = load(b, is64 ? 56 : 44, 2);
  const std::uint64_t shentsize = load(b, is64 ? 58 : 46, 2), shnum = load(b, is64 ? 60 : 48, 2);
  if (!within(b, phoff, phentsize * phnum)) return truncated;
  if (shnum != 0 && !within(b, shoff, shentsize * shnum)) return truncated;
  if (phentsize < (is64 ? 56u : 32u)) return Error("en-têtes de segments ELF illisibles");
  out.headers = {{0, is64 ? 64u : 52u},
                 {phoff, phoff + phentsize * phnum},
                 {shoff, shoff + shentsize * shnum}};
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint64_t p = phoff + i * phentsize;
    const std::uint64_t offset = is64 ? load(b, p + 8, 8) : load(b, p + 4, 4);
    const std::uint64_t fileSize = is64 ? load(b, p + 32, 8) : load(b, p + 16, 4);
    if (load(b, p, 4) != 1 /* PT_LOAD */ || fileSize == 0) continue;
    if (!within(b, offset, fileSize)) return truncated;
    out.loaded.push_back({offset, offset + fileSize});
  }
  return out;
}

}  // namespace

Result<ProgramImage> readProgram(const std::string& path) {
  ProgramImage image;
  {
    Result<fs::File> file = fs::File::openRead(path);
    if (!file) return file.error();
    std::array<std::byte, 64 * 1024> block;
    for (;;) {
      Result<std::size_t> n = file->read(block);
      if (!n) return n.error();
      if (*n == 0) break;
      image.bytes.append(reinterpret_cast<const char*>(block.data()), *n);
    }
  }
  const std::string_view b = image.bytes;
  Result<Layout> layout = Error("");
  if (b.size() >= 2 && b.substr(0, 2) == "MZ") {
    image.kind = ProgramImage::Kind::Pe;
    layout = peLayout(b);
  } else if (b.size() >= 4 && b.substr(0, 4) ==
                                  "\x7f"
                                  "ELF") {
    image.kind = ProgramImage::Kind::Elf;
    layout = elfLayout(b);
  } else {
    return Error("ni un programme Windows (PE) ni un programme Linux (ELF)");
  }
  if (!layout) return layout.error();
  image.description = layout->description;
  image.checksumOffset = layout->checksumOffset;
  image.authenticodeSigned = layout->authenticodeSigned;

  const auto marker = settings::areaMarker();
  const std::string_view needle(reinterpret_cast<const char*>(marker.data()), marker.size());
  std::vector<std::size_t> found;
  for (std::size_t at = b.find(needle); at != std::string_view::npos; at = b.find(needle, at + 1))
    found.push_back(at);
  if (found.empty())
    return Error("pas un programme Tessaril: il ne porte pas de zone de réglages de release");
  if (found.size() > 1)
    return errorf("pas un programme Tessaril tel que construit: %d zones de réglages au lieu d'une",
                  found.size());
  const std::size_t at = found[0];
  const bool loaded = std::any_of(layout->loaded.begin(), layout->loaded.end(), [&](Range r) {
    return r.begin <= at && at + kAreaSize <= r.end;
  });
  const bool overHeaders = std::any_of(
      layout->headers.begin(), layout->headers.end(),
      [&](Range r) { return r.begin < r.end && r.begin < at + kAreaSize && at < r.end; });
  if (!loaded || overHeaders)
    return Error("pas un programme Tessaril: sa zone de réglages est hors de ses données chargées");
  image.areaOffset = at;
  Result<settings::ReleaseSettings> decoded = settings::decodeArea(
      settings::AreaBytes(reinterpret_cast<const std::uint8_t*>(b.data()) + at, kAreaSize));
  if (!decoded)
    return errorf(
        "zone de réglages illisible (%w): utilisez le tessaril-publish de la même release",
        decoded.error());
  image.settings = std::move(*decoded);
  return image;
}

Status checkReleaseHost(std::string_view host) {
  const settings::HostProblem problem = settings::releaseHostProblem(host);
  if (problem == settings::HostProblem::None) return {};
  std::string why(settings::hostProblemText(problem));
  if (problem == settings::HostProblem::BadCharacter) {
    // The rule refuses the name's first character outside letters, digits, "-" and ".".
    const std::size_t at =
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.:");
    if (at != std::string_view::npos)
      why = "nom DNS invalide (caractère " + std::string(1, host[at]) + ")";
  }
  return errorf("hôte invalide \"%s\": %s", display::escaped(host), why);
}

Status checkBrandable(const ProgramImage& image) {
  if (image.authenticodeSigned)
    return Error(
        "le programme porte une signature Authenticode, que le marquage rendrait "
        "invalide: marquez le programme non signé de la release, puis signez la copie "
        "marquée");
  if (image.settings.origin != settings::Origin::None) {
    const std::string& host = image.settings.releaseHost;
    return errorf("programme déjà marqué (%s%s): partez du programme non marqué de la release",
                  image.settings.origin == settings::Origin::Branded ? "par tessaril-publish"
                                                                     : "à la construction",
                  host.empty() ? std::string() : ", hôte " + display::escaped(host));
  }
  return {};
}

std::uint32_t peChecksum(std::string_view b, std::size_t checksumOffset) {
  auto byteAt = [&](std::size_t i) -> std::uint64_t {
    if (i >= b.size() || (i >= checksumOffset && i < checksumOffset + 4)) return 0;
    return static_cast<unsigned char>(b[i]);
  };
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < b.size(); i += 2) {
    sum += byteAt(i) | byteAt(i + 1) << 8;
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + b.size());
}

std::string brandedBytes(const ProgramImage& image, const settings::ReleaseSettings& s) {
  std::string out = image.bytes;
  const auto area = settings::encodeArea(s);
  std::memcpy(out.data() + image.areaOffset, area.data(), area.size());
  if (image.kind == ProgramImage::Kind::Pe) {
    const std::uint32_t sum = peChecksum(out, image.checksumOffset);
    for (int i = 0; i < 4; ++i) out[image.checksumOffset + i] = static_cast<char>(sum >> (8 * i));
  }
  return out;
}

}  // namespace tessaril::publish
