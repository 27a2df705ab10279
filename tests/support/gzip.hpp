// gzip compression for test servers that send Content-Encoding: gzip.
#pragma once

#include <string>
#include <string_view>

namespace tessaril::test {

// The data as one gzip member.
std::string gzip(std::string_view data);

}  // namespace tessaril::test
