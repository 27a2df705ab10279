# The build's check of the maximum age, as `brand --max-age` checks it: a configure of the project
# (nothing built) that must stop with the tool's text, or go through and fix the value.
#   cmake -DSOURCE=<project> -DWORK=<scratch folder> -DGENERATOR=<generator> -P build_settings_test.cmake
set(key "RWQNJj3SdDEItIJK+5DzDq/vOKjLFG1WjBG7YfSh+RprAETcth+ZNSMB")
function(configure name expect_ok pattern)
  file(REMOVE_RECURSE ${WORK}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name} -G ${GENERATOR}
                          -DTESSARIL_BUILD_GUI=OFF -DTESSARIL_BUILD_TESTS=OFF
                          -DTESSARIL_BUILD_BENCH=OFF ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps its error messages: compare the words, whatever the blanks between them.
  string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
  if(expect_ok AND NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: the configure failed:\n${out}${err}")
  elseif(NOT expect_ok AND result EQUAL 0)
    message(FATAL_ERROR "${name}: the configure went through")
  endif()
  if(NOT expect_ok AND NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: no \"${pattern}\" in:\n${out}${err}")
  endif()
  if(expect_ok)
    file(READ ${WORK}/${name}/src/generated/build_config.hpp header)
    if(NOT header MATCHES "${pattern}")
      message(FATAL_ERROR "${name}: no \"${pattern}\" in the generated header:\n${header}")
    endif()
  endif()
  file(REMOVE_RECURSE ${WORK}/${name})
endfunction()

configure(no_key FALSE "TESSARIL_MAX_AGE_DAYS: --max-age demande une clé publique"
          -DTESSARIL_MAX_AGE_DAYS=7)
configure(zero FALSE "TESSARIL_MAX_AGE_DAYS must be a number of days from 1 to 3650"
          -DTESSARIL_MAX_AGE_DAYS=0 -DTESSARIL_PUBLIC_KEY=${key})
configure(too_long FALSE "TESSARIL_MAX_AGE_DAYS must be a number of days from 1 to 3650"
          -DTESSARIL_MAX_AGE_DAYS=3651 -DTESSARIL_PUBLIC_KEY=${key})
configure(with_key TRUE "kMaxAgeDays = 3650;" -DTESSARIL_MAX_AGE_DAYS=3650
          -DTESSARIL_PUBLIC_KEY=${key})
configure(none TRUE "kMaxAgeDays = 0;")
