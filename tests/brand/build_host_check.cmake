# The build's check of TESSARIL_RELEASE_HOST: default_config.cpp compiled with the generated
# header for each host of the table, as a build for that host would compile it. Accepted hosts
# compile; refused ones stop the compiler, which names the rule's reason.
#   cmake -DCXX=<compiler> -DSOURCE=<source tree> -DOUT=<folder> -P build_host_check.cmake
set(cases
    "mods.example.org:8443=" "[::1]=" "192.0.2.7="
    "0x7f000001=NumericName" "127.1=NumericName" "012.0.0.1=NumericName"
    "999.999.999.999=NumericName" "12.012.0X1=NumericName" "[0:0::1]=LongIpv6"
    "mods.example.org/pack=Path")
set(public_key_base64 "")
set(TESSARIL_SOURCE_DIR ${SOURCE})
include(${SOURCE}/cmake/default_timeouts.cmake)
set(TESSARIL_MANIFEST_TIMEOUT ${TESSARIL_DEFAULT_MANIFEST_TIMEOUT})
set(TESSARIL_FILE_TIMEOUT ${TESSARIL_DEFAULT_FILE_TIMEOUT})
set(max_age_days 0)
set(settings_configured true)
set(extra_root_pem "")
set(failures 0)
set(n 0)
foreach(case IN LISTS cases)
  string(FIND "${case}" "=" eq REVERSE)
  string(SUBSTRING "${case}" 0 ${eq} TESSARIL_RELEASE_HOST)
  math(EXPR after "${eq} + 1")
  string(SUBSTRING "${case}" ${after} -1 problem)
  math(EXPR n "${n} + 1")
  configure_file(${SOURCE}/src/build_config.hpp.in ${OUT}/${n}/build_config.hpp @ONLY)
  execute_process(COMMAND ${CXX} -std=c++23 -fsyntax-only -I${SOURCE}/src -I${OUT}/${n}
                          ${SOURCE}/src/default_config.cpp
                  RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
  if(problem STREQUAL "")
    if(status EQUAL 0)
      message(STATUS "ok   ${TESSARIL_RELEASE_HOST}: builds")
    else()
      message(STATUS "FAIL ${TESSARIL_RELEASE_HOST}: refused\n${errors}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT status EQUAL 0 AND errors MATCHES "HostProblem::${problem}>")
    message(STATUS "ok   ${TESSARIL_RELEASE_HOST}: refused (${problem})")
  else()
    message(STATUS "FAIL ${TESSARIL_RELEASE_HOST}: not refused for ${problem}\n${errors}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} host(s) not judged as brand judges them")
endif()
