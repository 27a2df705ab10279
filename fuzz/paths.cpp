// Fuzz target for the path rules. The input is one manifest path. Every path that the vetting
// accepts must land strictly inside the mods folder; the cleaning must produce backslashes only
// and be stable wherever the rules make it so.
#include "app/paths.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/winpath.hpp"

namespace {

using namespace tessaril;

// A usual absolute folder, a relative one and one on a share.
constexpr std::string_view kMods[] = {
    R"(C:\Users\u\AppData\Roaming\.minecraft\mods)",
    R"(Roaming\.minecraft\mods)",
    R"(\\srv\profiles\u\.minecraft\mods)",
};

void check(bool ok) {
  if (!ok) std::abort();
}

bool isUnder(std::string_view mods, std::string_view p) {
  return p.size() > mods.size() + 1 && p.substr(0, mods.size()) == mods && p[mods.size()] == '\\';
}

void checkInside(std::string_view mods, const std::string& dest) {
  check(isUnder(mods, dest));
  // The mods folder's own volume name, not one that the entry brought along.
  check(winpath::volumeName(dest) == winpath::volumeName(mods));
  check(dest.find('/') == std::string::npos);
  std::string_view tail = std::string_view(dest).substr(mods.size() + 1);
  for (std::size_t start = 0; start <= tail.size();) {
    std::size_t end = tail.find('\\', start);
    if (end == std::string_view::npos) end = tail.size();
    std::string_view element = tail.substr(start, end - start);
    check(!element.empty() && element != "." && element != "..");
    start = end + 1;
  }
  check(winpath::clean(dest) == dest);
  // The install run creates the parent folder and names the file by its last element.
  std::string parent = winpath::dir(dest);
  check(parent == mods || isUnder(mods, parent));
  std::string name = winpath::base(dest);
  check(!name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos);
  check(dest.ends_with("\\" + name));
}

std::string backslashed(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

void checkClean(std::string_view path) {
  const std::string once = winpath::clean(path);
  check(!once.empty());
  check(once.find('/') == std::string::npos);
  // Cleaning is stable only when its result reads with the volume name it was given. By the rules
  // it is not always so: "\??\x" gains a "." each time ("\??\x." then "\??\x.."), and the rooted
  // "\:.\y" that "\x\..\:.\y" cleans to reads as the drive "\:" and becomes "\:y".
  if (winpath::volumeName(once) == backslashed(winpath::volumeName(path))) {
    check(winpath::clean(once) == once);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  checkClean(path);

  Result<std::string> rel = safeRelativePath(path);
  if (!rel) {
    const std::string& text = rel.error().text();
    check(text == "chemin interdit dans manifest: " + std::string(path) ||
          text == "chemin dangereux dans manifest: " + std::string(path));
  } else {
    check(*rel == winpath::clean(path));
    for (std::string_view mods : kMods) checkInside(mods, destinationPath(mods, *rel));
  }

  // The other rules must not crash on any text, split anywhere.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::string joined = winpath::join({path.substr(0, cut), path.substr(cut)});
  check(!joined.empty() && joined.find('/') == std::string::npos);
  (void)winpath::isAbs(path);
  check(winpath::dir(path).find('/') == std::string::npos);
  check(winpath::base(path).find('/') == std::string::npos);
  return 0;
}
