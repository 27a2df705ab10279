// A security descriptor that lets the current user, and nobody else, in: for the runtime
// installer's folder and for files kept to their owner (a secret key). Windows only.
#pragma once

#include <windows.h>

#include <vector>

#include "base/result.hpp"

namespace tessaril::sys {

// Owned by the current user, whose one entry allows everything and is inherited by what is made
// in a folder; protected, so nothing is inherited from the folder above.
class PrivateSecurity {
 public:
  // Errors name the call that failed.
  static Result<PrivateSecurity> forCurrentUser();

  // Valid as long as this object is not moved.
  SECURITY_ATTRIBUTES attributes() {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
  }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
};

}  // namespace tessaril::sys
