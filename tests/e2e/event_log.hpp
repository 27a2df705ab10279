// For the programs' test builds: every progress event the page is sent, one JSON line each
// ({"progress":n,"status":"..."}), in the file that TESSARIL_TEST_EVENT_LOG names, so that the
// end-to-end test can read what the status line showed and replaced during a run. Nothing when
// the variable is unset or the file cannot be made.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/app.hpp"
#include "fs/file.hpp"
#include "sys/environment.hpp"

namespace tessaril {

inline std::function<void(const ProgressEvent&)> testEventLog() {
  const std::optional<std::string> path = sys::getEnv("TESSARIL_TEST_EVENT_LOG");
  if (!path || path->empty()) return {};
  Result<fs::File> made = fs::File::createTruncate(*path);
  if (!made) return {};
  auto file = std::make_shared<fs::File>(std::move(*made));
  return [file](const ProgressEvent& event) {
    const std::string line = progressEventJson(event) + "\n";
    (void)file->writeAll(std::as_bytes(std::span(line.data(), line.size())));
  };
}

}  // namespace tessaril
