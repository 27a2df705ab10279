# The Windows build (cross-compiled with cmake/mingw64.cmake): dependencies from the cross-built
# prefix (scripts/windows/build-deps), everything linked statically so the program needs only
# system DLLs (and, once the shell exists, the WebView2 loader beside it).
if(NOT WINDEPS_PREFIX OR NOT EXISTS "${WINDEPS_PREFIX}/BUILD-INFO")
  message(FATAL_ERROR "WINDEPS_PREFIX must name the cross-built libraries: "
                      "-DWINDEPS_PREFIX=$(scripts/windows/build-deps)")
endif()
# A tree configured against another prefix (its cache key changes with the recipe and the
# toolchain) forgets every library it found there, or it would go on linking the old ones.
if(DEFINED CACHE{CURL_DIR} AND CURL_DIR MATCHES "^(.*)/lib/cmake/CURL$")
  set(found_in "${CMAKE_MATCH_1}")
  if(NOT found_in STREQUAL WINDEPS_PREFIX)
    get_cmake_property(cached CACHE_VARIABLES)
    foreach(name IN LISTS cached)
      string(FIND "$CACHE{${name}}" "${found_in}/" at)
      if(at GREATER -1)
        unset(${name} CACHE)
      endif()
    endforeach()
  endif()
endif()
# The GTK program does not exist on Windows; the Windows shell is built on its own.
set(TESSARIL_BUILD_GUI OFF CACHE BOOL "" FORCE)
set(TESSARIL_BUILD_FUZZ OFF CACHE BOOL "" FORCE)

find_package(CURL CONFIG REQUIRED)

# nlohmann/json is header-only and the same for every target: the host's headers alone, through
# a folder that holds nothing else (the host's /usr/include must not reach a Windows build).
set(nlohmann_dir ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${nlohmann_dir})
file(CREATE_LINK /usr/include/nlohmann ${nlohmann_dir}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${nlohmann_dir})

# Static C and C++ runtimes and winpthreads; no libwinpthread-1.dll or libstdc++-6.dll to ship.
add_link_options(-static)
# The programs' system libraries that are not Known DLLs, loaded on first use.
include(${CMAKE_CURRENT_LIST_DIR}/delay_import.cmake)
# The programs carry no path of the build machine's cache: the debug information names the
# libraries' headers by a neutral name. (On Windows such a path would name a folder on the
# current drive that any local account may create.)
add_compile_options(-ffile-prefix-map=${WINDEPS_PREFIX}=windeps)

# The WebView2 SDK restored from NuGet (scripts/build-windows): headers and the loader.
set(TESSARIL_WEBVIEW2_SDK "" CACHE PATH "build/native folder of the Microsoft.Web.WebView2 package")

# Test programs run through our Wine wrapper: its own prefix, an ordinary user, a server that
# does not hold CTest's pipes.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run CACHE FILEPATH
    "Runs the Windows test programs" FORCE)
