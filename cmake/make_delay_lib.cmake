# Makes a delay-import library for DLL from the sysroot's import library IMPORT_LIB: every function
# the import library names, through dlltool. Run with cmake -P (see delay_import.cmake).
execute_process(COMMAND ${NM} ${IMPORT_LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} ${IMPORT_LIB} failed")
endif()
string(REGEX MATCHALL "[ \t]I __imp_[^\r\n]+" imports "${symbols}")
set(names)
foreach(line ${imports})
  string(REGEX REPLACE "^[ \t]I __imp_" "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
if(NOT names)
  message(FATAL_ERROR "no function found in ${IMPORT_LIB}")
endif()
string(REPLACE ";" "\n" exports "${names}")
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT}.def "LIBRARY ${DLL}\nEXPORTS\n${exports}\n")
# From the library's own folder: dlltool names its symbols after the output path, and a build
# machine's folders have no business in the programs.
get_filename_component(lib ${OUT} NAME)
execute_process(COMMAND ${DLLTOOL} --input-def ${lib}.def --dllname ${DLL} --output-delaylib ${lib}
                WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${DLLTOOL} failed for ${DLL}")
endif()
