# Cross-compiling for Windows x64 with Debian's mingw-w64, posix threading model (std::thread and
# std::mutex need it). WINDEPS_PREFIX is the folder of the cross-built libraries
# (scripts/windows/build-deps); target libraries are looked up there and in the sysroot only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESSARIL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSARIL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARIL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARIL_MINGW}-windres)
set(CMAKE_AR /usr/bin/${TESSARIL_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${TESSARIL_MINGW}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TESSARIL_MINGW} ${WINDEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The sysroot has both libz.a and the import library libz.dll.a: take the static ones.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# Test programs (and gtest_discover_tests) run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine CACHE FILEPATH "")
