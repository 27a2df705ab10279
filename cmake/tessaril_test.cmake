# tessaril_test(<program> LABEL <label> [DIRS <folder>...] [SOURCES <file>...] [LIBS <lib>...]
#               [DEFINITIONS <def>...] [DEPENDS <target>...] [ENVIRONMENT <VAR=value>...]
#               [PEERS <gtest filter>] [SERIAL <gtest filter>] [DISPLAY] [TIMEOUT <seconds>]
#               [WHOLE <name>])
#
# One GoogleTest program of tests/, registered in the tree being configured. On Linux each of its
# tests is a CTest test labelled <label>. In the Windows cross-build each runs under Wine
# (scripts/windows/wine-run), is named windows.<suite>.<test> and labelled windows; it is listed
# when CTest starts, so building needs no Wine.
#
# DIRS: folders of tests/ whose .cpp files the program is built from; SOURCES: more files, relative
# to the calling folder. A file whose name ends in _win32 or _win32_test, or that lies in a folder
# whose name ends in win32 (fs_win32/, support/win32/), is Windows' alone; _posix likewise Linux's
# alone. Every other file is built and run on both. A program left with no source on this
# platform is not made.
#
# ENVIRONMENT: variables of every run, the listing's included. PEERS (Windows): the tests that use
# the Linux servers (support/win32/linux_peers.cpp); they wait for the Linux tree's fixture that
# starts their launcher. SERIAL: the tests that run alone ("*": all of them). DISPLAY (Windows):
# the programs that open windows, in wine-run's display prefix. WHOLE: one CTest test <name> that
# runs the whole program, for tests that must follow each other in one process. Tests run in the
# calling folder's build folder; on Windows in the one that holds the test programs.
include_guard(GLOBAL)

set(TESSARIL_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run)
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/linux_peers.cmake)
  tessaril_linux_peers_dir(${CMAKE_BINARY_DIR} TESSARIL_LINUX_PEERS_DIR)
endif()

# True when `path` (a test source, or a folder of tests/) is this platform's to build: not when a
# folder on its way, or its own name, ends in the other platform's _win32 or _posix.
function(tessaril_test_mine path out)
  set(other posix)
  if(NOT WIN32)
    set(other win32)
  endif()
  cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
  cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${TESSARIL_TESTS_DIR})
  cmake_path(REMOVE_EXTENSION path)
  string(REPLACE "/" ";" parts "${path}")
  set(mine TRUE)
  foreach(part IN LISTS parts)
    if(part MATCHES "(^|_)${other}(_test)?$")
      set(mine FALSE)
    endif()
  endforeach()
  set(${out} ${mine} PARENT_SCOPE)
endfunction()

function(tessaril_test name)
  cmake_parse_arguments(T "DISPLAY" "LABEL;PEERS;SERIAL;TIMEOUT;WHOLE"
                        "DIRS;SOURCES;LIBS;DEFINITIONS;DEPENDS;ENVIRONMENT" ${ARGN})
  set(candidates ${T_SOURCES})
  foreach(dir IN LISTS T_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${TESSARIL_TESTS_DIR}/${dir}/*.cpp)
    list(APPEND candidates ${found})
  endforeach()
  set(sources)
  foreach(file IN LISTS candidates)
    tessaril_test_mine(${file} mine)
    if(mine)
      list(APPEND sources ${file})
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE tessaril_test_support GTest::gtest_main ${T_LIBS})
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()

  # What each run goes through: its variables, then Wine on Windows.
  set(environment ${T_ENVIRONMENT})
  set(properties)
  set(prefix)
  set(prefix_args)
  set(label ${T_LABEL})
  set(timeout ${T_TIMEOUT})
  set(launcher)
  set(working_directory ${CMAKE_CURRENT_BINARY_DIR})
  if(WIN32)
    set(working_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    set(prefix windows.)
    set(prefix_args TEST_PREFIX windows.)
    set(label windows)
    if(NOT timeout)
      set(timeout 300)
    endif()
    if(T_PEERS)
      list(APPEND environment TESSARIL_LINUX_PEERS=${TESSARIL_LINUX_PEERS_DIR}/run)
    endif()
    set(launcher ${TESSARIL_WINE_RUN})
    if(T_DISPLAY)
      list(APPEND launcher --display)
    endif()
  endif()
  if(environment)
    set(launcher ${CMAKE_COMMAND} -E env ${environment} ${launcher})
  endif()
  if(timeout)
    list(APPEND properties TIMEOUT ${timeout})
  endif()
  list(APPEND properties LABELS ${label})
  set(serial_all FALSE)
  if(T_SERIAL STREQUAL "*")
    set(serial_all TRUE)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()

  if(T_WHOLE)
    add_test(NAME ${prefix}${T_WHOLE} COMMAND ${launcher} $<TARGET_FILE:${name}>
             WORKING_DIRECTORY ${working_directory})
    set_tests_properties(${prefix}${T_WHOLE} PROPERTIES ${properties})
    if(WIN32 AND T_PEERS)
      set_property(TEST ${prefix}${T_WHOLE} APPEND PROPERTY FIXTURES_REQUIRED linux_peers)
    endif()
    return()
  endif()

  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  set(discovery DISCOVERY_TIMEOUT 60)
  if(WIN32)
    set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  endif()
  # The program's tests in groups, each listed with its own filter: those of the Linux servers,
  # those that run alone, and the rest.
  set(apart)
  if(WIN32 AND T_PEERS)
    gtest_discover_tests(${name} ${discovery} TEST_FILTER ${T_PEERS} ${prefix_args}
                         PROPERTIES ${properties} FIXTURES_REQUIRED linux_peers
                         WORKING_DIRECTORY ${working_directory})
    list(APPEND apart ${T_PEERS})
  endif()
  if(T_SERIAL AND NOT serial_all)
    set(filter ${T_SERIAL})
    if(apart)
      string(JOIN ":" negative ${apart})
      string(APPEND filter "-${negative}")
    endif()
    gtest_discover_tests(${name} ${discovery} TEST_FILTER ${filter} ${prefix_args}
                         PROPERTIES ${properties} RUN_SERIAL TRUE
                         WORKING_DIRECTORY ${working_directory})
    list(APPEND apart ${T_SERIAL})
  endif()
  if("*" IN_LIST apart)
    return()
  endif()
  set(filter "*")
  if(apart)
    string(JOIN ":" negative ${apart})
    set(filter "*-${negative}")
  endif()
  gtest_discover_tests(${name} ${discovery} TEST_FILTER ${filter} ${prefix_args}
                       PROPERTIES ${properties} WORKING_DIRECTORY ${working_directory})
endfunction()
