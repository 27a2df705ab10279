// Where the program may take libraries from. A library found in the program's own folder or in
// the current folder before the system's would be code anyone able to write there could plant.
#pragma once

namespace tessaril::sys {

// Called first thing in main. On Windows, system libraries loaded from then on come from the
// system folder only (the libraries a program imports, which Windows resolves before main, are
// either Known DLLs, always taken from the system, or loaded on first use through the same rule:
// see library_search.cpp). On Linux the loader never looks in the program's folder: nothing to do.
void restrictLibrarySearch();

}  // namespace tessaril::sys
