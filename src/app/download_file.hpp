// The download of one file: fetched into "<destination>.download" beside the destination, hashed
// on the way, and renamed over the destination only once its digest matches.
#pragma once

#include <string_view>

#include "app/app.hpp"
#include "base/result.hpp"

namespace tessaril {

// Downloads `url` to `destination` through its temporary download file, with a client whose
// whole-request time-out is config.downloadTimeout. On any error the destination is as it was and
// a temporary file this call created has been removed (one attempt).
Status downloadFile(const AppConfig& config, std::string_view url, std::string_view destination,
                    std::string_view expectedSHA256);

}  // namespace tessaril
