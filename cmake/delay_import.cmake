# Windows programs import the system libraries that are not Known DLLs on first use rather than
# when they start: Windows resolves a program's imports before main, searching the program's own
# folder first, where anyone able to write there could plant a library of the same name. Loaded on
# first use, they come from the system folder only (src/sys/win32/library_search.cpp).
#
# Each is linked through a delay-import library of the same name made from the sysroot's import
# library, in a folder searched before the sysroot, so every -l<name> of the link takes it.
# Known DLLs (kernel32, user32, advapi32, ole32, shell32, ws2_32, msvcrt...) are always taken
# from the system folder and stay ordinary imports.
set(TESSARIL_DELAY_LOADED bcrypt crypt32 dwmapi version wintrust)

set(tessaril_delay_dir ${CMAKE_BINARY_DIR}/delay-import)
find_program(TESSARIL_MINGW_NM ${TESSARIL_MINGW}-nm REQUIRED)
find_program(TESSARIL_MINGW_DLLTOOL ${TESSARIL_MINGW}-dlltool REQUIRED)
set(tessaril_delay_libs)
foreach(name ${TESSARIL_DELAY_LOADED})
  find_file(import_lib_${name} lib${name}.a PATHS /usr/${TESSARIL_MINGW}/lib NO_DEFAULT_PATH
            REQUIRED)
  set(out ${tessaril_delay_dir}/lib${name}.a)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DNM=${TESSARIL_MINGW_NM} -DDLLTOOL=${TESSARIL_MINGW_DLLTOOL}
            -DIMPORT_LIB=${import_lib_${name}} -DDLL=${name}.dll -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/make_delay_lib.cmake
    DEPENDS ${import_lib_${name}} ${PROJECT_SOURCE_DIR}/cmake/make_delay_lib.cmake
    COMMENT "Delay-import library for ${name}.dll")
  list(APPEND tessaril_delay_libs ${out})
endforeach()
add_custom_target(tessaril_delay_import_libs DEPENDS ${tessaril_delay_libs})

# Links `target` with the delay-import libraries.
function(tessaril_delay_load target)
  add_dependencies(${target} tessaril_delay_import_libs)
  target_link_directories(${target} BEFORE PRIVATE ${tessaril_delay_dir})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${tessaril_delay_libs})
endfunction()
