# The defaults of the two time-outs, read from their one home (src/app/default_timeouts.hpp) into
# TESSARIL_DEFAULT_MANIFEST_TIMEOUT and TESSARIL_DEFAULT_FILE_TIMEOUT. Needs TESSARIL_SOURCE_DIR
# in script mode; PROJECT_SOURCE_DIR otherwise.
if(NOT TESSARIL_SOURCE_DIR)
  set(TESSARIL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
endif()
file(STRINGS ${TESSARIL_SOURCE_DIR}/src/app/default_timeouts.hpp timeout_lines
     REGEX "kDefault(Manifest|File)TimeoutSeconds = [0-9]+;")
foreach(line IN LISTS timeout_lines)
  if(line MATCHES "kDefaultManifestTimeoutSeconds = ([0-9]+);")
    set(TESSARIL_DEFAULT_MANIFEST_TIMEOUT ${CMAKE_MATCH_1})
  elseif(line MATCHES "kDefaultFileTimeoutSeconds = ([0-9]+);")
    set(TESSARIL_DEFAULT_FILE_TIMEOUT ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT TESSARIL_DEFAULT_MANIFEST_TIMEOUT OR NOT TESSARIL_DEFAULT_FILE_TIMEOUT)
  message(FATAL_ERROR "src/app/default_timeouts.hpp no longer reads as cmake/default_timeouts.cmake expects")
endif()
