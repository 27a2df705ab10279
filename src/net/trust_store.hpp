// The system's trusted roots, the one TLS setting that differs by platform. The extra root of
// test and demo builds is not set here: the TLS context callback adds it to whatever store this
// gives, so it joins the system's roots and never replaces them.
#pragma once

#include "net/curl_options.hpp"

namespace tessaril::net {

// Makes libcurl verify servers against the system's roots.
void useSystemRoots(EasyOptions& options);

}  // namespace tessaril::net
