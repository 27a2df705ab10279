# tessaril_embed(<target> FUNCTION <name> DIR <folder> [PATTERN <glob>] [AFTER <file>...])
#
# Makes the static library <target> holding every file under <folder> (or those matching
# <glob>) as a read-only table, returned by tessaril::embedded::<name>() as a
# tessaril::shell::FileTable (paths relative to <folder>, forward slashes). With AFTER, the folder
# is produced by the build: it is listed when those files are made rather than at configure time.
set(TESSARIL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(tessaril_embed target)
  cmake_parse_arguments(E "" "FUNCTION;DIR;PATTERN" "AFTER" ${ARGN})
  if(NOT E_PATTERN)
    set(E_PATTERN "*")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  if(E_AFTER)
    set(deps ${E_AFTER})
  else()
    file(GLOB_RECURSE deps CONFIGURE_DEPENDS "${E_DIR}/${E_PATTERN}")
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${E_DIR} -DPATTERN=${E_PATTERN} -DOUTPUT=${out}
            -DFUNCTION=${E_FUNCTION} -P ${TESSARIL_EMBED_SCRIPT}
    DEPENDS ${deps} ${TESSARIL_EMBED_SCRIPT}
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
