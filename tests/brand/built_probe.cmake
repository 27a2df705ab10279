# The probe built as a program built for a release host is: its settings from the build settings,
# through the program's own generated header and default_config.cpp, with these values.
set(TESSARIL_RELEASE_HOST "127.0.0.1:9")
set(TESSARIL_MANIFEST_TIMEOUT 45)
set(TESSARIL_FILE_TIMEOUT 600)
set(public_key_base64 "RWQNJj3SdDEItIJK+5DzDq/vOKjLFG1WjBG7YfSh+RprAETcth+ZNSMB")
set(max_age_days 14)
set(settings_configured true)
set(extra_root_pem "")
configure_file(${PROJECT_SOURCE_DIR}/src/build_config.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/built_probe/build_config.hpp @ONLY)
add_executable(tessaril_brand_probe_built ${PROJECT_SOURCE_DIR}/tests/brand/child/probe.cpp
                                          ${PROJECT_SOURCE_DIR}/src/default_config.cpp)
target_include_directories(tessaril_brand_probe_built BEFORE PRIVATE
                           ${CMAKE_CURRENT_BINARY_DIR}/built_probe)
target_link_libraries(tessaril_brand_probe_built PRIVATE tessaril_core)
