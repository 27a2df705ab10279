// Branding: a copy of a built program (Windows PE or Linux ELF) with its release settings area
// rewritten, so an admin can aim the released program at their own host without a compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/release_settings.hpp"
#include "base/result.hpp"

namespace tessaril::publish {

struct ProgramImage {
  enum class Kind { Pe, Elf } kind;
  std::string bytes;        // the whole file
  std::string description;  // "programme Windows (PE32+)", "programme Linux (ELF 64 bits)"
  std::size_t areaOffset = 0;
  std::size_t checksumOffset = 0;  // PE: the optional header's CheckSum
  bool authenticodeSigned = false;
  settings::ReleaseSettings settings;
};

// Reads a program and finds its release settings area. Refuses, with the reason: a file that is
// neither PE nor ELF, a truncated one, one without exactly one area inside its loaded data, an
// area of a layout this tool does not know.
Result<ProgramImage> readProgram(const std::string& path);

// host[:port]: a DNS name, an IPv4 address or an IPv6 address in brackets, and a port from 1 to
// 65535. Errors: "hôte invalide "<host>": <why>".
Status checkReleaseHost(std::string_view host);

// Why the program cannot be branded (signed, branded already), or nothing.
Status checkBrandable(const ProgramImage& image);

// The program's bytes with the area holding these settings and, for PE, the header's checksum
// computed again.
std::string brandedBytes(const ProgramImage& image, const settings::ReleaseSettings& settings);

// The PE image checksum of the bytes, the CheckSum field at `checksumOffset` counted as zero.
std::uint32_t peChecksum(std::string_view bytes, std::size_t checksumOffset);

}  // namespace tessaril::publish
