#include "sys/library_search.hpp"

namespace tessaril::sys {

void restrictLibrarySearch() {}

}  // namespace tessaril::sys
