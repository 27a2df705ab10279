#include "headers.hpp"

#include <string>

namespace tessaril::standin {

nlohmann::json headerList(std::string_view headers) {
  nlohmann::json list = nlohmann::json::array();
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    std::string line(headers.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0) {
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      list.push_back({{"name", line.substr(0, colon)},
                      {"value", value == std::string::npos ? "" : line.substr(value)}});
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return list;
}

}  // namespace tessaril::standin
