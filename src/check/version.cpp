#include "check/version.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tessaril::check {
namespace {

// The parts of a version, each without its leading zeros ("" stands for 0), so that two parts
// compare by length first and then digit by digit, with no limit on their size.
Result<std::vector<std::string_view>> parts(std::string_view text) {
  std::string_view v = text.substr(0, text.find(' '));
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = v.find('.', start);
    std::string_view part = v.substr(start, end == std::string_view::npos ? v.npos : end - start);
    if (part.empty()) return errorf("invalid version \"%s\"", text);
    for (char c : part) {
      if (c < '0' || c > '9') return errorf("invalid version \"%s\"", text);
    }
    while (!part.empty() && part.front() == '0') part.remove_prefix(1);
    out.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

Result<int> compareVersions(std::string_view a, std::string_view b) {
  auto pa = parts(a);
  if (!pa) return std::move(pa).error();
  auto pb = parts(b);
  if (!pb) return std::move(pb).error();
  std::size_t n = std::max(pa->size(), pb->size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view x = i < pa->size() ? (*pa)[i] : std::string_view{};
    std::string_view y = i < pb->size() ? (*pb)[i] : std::string_view{};
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace tessaril::check
