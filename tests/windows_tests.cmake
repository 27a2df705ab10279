# The core's tests built as Windows programs, run under Wine through CTest's cross-compiling
# emulator (scripts/windows/wine-run: a prefix of its own, an ordinary user, a persistent
# wineserver). Label "windows". Sources are the same test files as on Linux wherever they hold no
# Linux-only code.
include(${PROJECT_SOURCE_DIR}/cmake/linux_peers.cmake)
tessaril_linux_peers_dir(${CMAKE_BINARY_DIR} linux_peers_dir)

# PEERS: the tests (a gtest filter) that use the Linux servers (support/win32/linux_peers.cpp);
# they wait for the Linux tree's fixture that starts their launcher.
function(tessaril_windows_test name)
  cmake_parse_arguments(T "" "FILTER;PEERS" "SOURCES;LIBS" ${ARGN})
  if(NOT T_FILTER)
    set(T_FILTER "*")
  endif()
  list(TRANSFORM T_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE tessaril_core GTest::gtest GTest::gmock GTest::gtest_main
                                        ${T_LIBS})
  if(T_PEERS)
    if(T_FILTER MATCHES "-")
      string(APPEND T_FILTER ":${T_PEERS}")
    else()
      string(APPEND T_FILTER "-${T_PEERS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         TEST_FILTER ${T_PEERS} TEST_PREFIX windows.
                         PROPERTIES LABELS windows TIMEOUT 300 FIXTURES_REQUIRED linux_peers
                                    ENVIRONMENT TESSARIL_LINUX_PEERS=${linux_peers_dir}/run
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  # Listed when CTest starts, not at build time, so building needs no Wine. Named "windows.<test>",
  # apart from the Linux tests of the same name in the same CTest run.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER ${T_FILTER}
                       TEST_PREFIX windows.
                       PROPERTIES LABELS windows TIMEOUT 300
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

tessaril_windows_test(test_base SOURCES base/error_test.cpp base/stream_copy_test.cpp
                                        base/winpath_test.cpp)
tessaril_windows_test(test_crypto SOURCES crypto/sha256_test.cpp)
tessaril_windows_test(test_check SOURCES check/version_test.cpp check/runtime_check_test.cpp
                                         check/engine_check_test.cpp)
tessaril_windows_test(test_app_rules SOURCES app/manifest_test.cpp
                                             app/manifest_json_test.cpp)
tessaril_windows_test(test_fs_win32 SOURCES fs_win32/file_win32_test.cpp)
# The program's resources linked into a test program that reads them back through Windows.
tessaril_windows_test(test_resources SOURCES resources/win32/resources_test.cpp
                                             ../resources/tessaril.rc LIBS version)
# The HTTP client's rules that need no server, and the check that this libcurl honours every
# option the client sets (the Windows trust store included).
tessaril_windows_test(test_net_rules SOURCES net/backend_test.cpp net/ip_literal_test.cpp
                                             net/proxy_decision_test.cpp)

# The test servers and helpers, built for Windows: the same sources, with their system calls in
# support/win32/. cpp-httplib header-only (Debian's own header declares only; its source
# package's is whole). Kept-alive connections time out after a second, since Windows cannot cut
# a server's connections by port when it stops (support/win32/socket.cpp).
if(NOT TESSARIL_HTTPLIB_DIR OR NOT EXISTS "${TESSARIL_HTTPLIB_DIR}/httplib.h")
  message(FATAL_ERROR "TESSARIL_HTTPLIB_DIR must name a folder with the header-only httplib.h: "
                      "-DTESSARIL_HTTPLIB_DIR=$(scripts/windows/fetch-httplib)")
endif()
set(support_dir ${CMAKE_CURRENT_SOURCE_DIR}/support)
add_library(tessaril_test_support STATIC
  ${support_dir}/closed_port.cpp ${support_dir}/files.cpp ${support_dir}/gzip.cpp
  ${support_dir}/http_server.cpp ${support_dir}/nghttpd.cpp ${support_dir}/raw_server.cpp
  ${support_dir}/scoped_env.cpp ${support_dir}/test_ca.cpp ${support_dir}/tinyproxy.cpp
  ${support_dir}/win32/env.cpp ${support_dir}/win32/fifo.cpp ${support_dir}/win32/linux_peers.cpp
  ${support_dir}/win32/process.cpp ${support_dir}/win32/socket.cpp)
target_include_directories(tessaril_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(tessaril_test_support SYSTEM PUBLIC ${TESSARIL_HTTPLIB_DIR})
target_compile_definitions(tessaril_test_support PUBLIC CPPHTTPLIB_OPENSSL_SUPPORT
  CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_KEEPALIVE_TIMEOUT_SECOND=1
  PRIVATE TESSARIL_FAKE_HOSTS_LIB="" TESSARIL_TEST_CA_RSA=1)
target_link_libraries(tessaril_test_support PUBLIC tessaril_core GTest::gtest GTest::gmock
  OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ws2_32 crypt32 iphlpapi)

# The client and the synchronisation against loopback servers running inside the test program,
# and against nghttpd (HTTP/2), a Linux server started for them.
tessaril_windows_test(test_net SOURCES net/client_test.cpp net/gzip_body_test.cpp
                                       net/redirect_test.cpp net/url_test.cpp
                               LIBS tessaril_test_support
                               PEERS HttpClient.Http2WhenTheServerOffersItWithStandardReasonPhrases)
# The system's judgement of server chains, with the test's roots in the prefix's own stores; and
# a planted OpenSSL configuration, with a request in a process of its own.
add_executable(tessaril_fetch_child net/child/fetch_child.cpp)
target_link_libraries(tessaril_fetch_child PRIVATE tessaril_core)
tessaril_windows_test(test_net_win32 SOURCES net_win32/system_trust_test.cpp
                                             net/config_files_test.cpp
                                     LIBS tessaril_test_support crypt32)
add_dependencies(test_net_win32 tessaril_fetch_child)
# The child beside the test program, where Windows looks first for a program named alone. The
# cross-build's own folder, as a program on drive C: would have looked there.
target_compile_definitions(test_net_win32 PRIVATE TESSARIL_FETCH_CHILD="tessaril_fetch_child.exe"
                           TESSARIL_PLANTABLE_OPENSSLDIR="C:${WINDEPS_PREFIX}/ssl")
tessaril_windows_test(test_app SOURCES app/download_file_test.cpp app/install_mods_test.cpp
                                       app/load_manifest_test.cpp app/paths_test.cpp
                                       app/tls_test.cpp app_win32/verify_file_win32_test.cpp
                                       app/sync_helpers.cpp
                               LIBS tessaril_test_support
                               PEERS Tls.ManifestAndFileOverHttp2)
# The client through tinyproxy, a Linux server started for it. The program resolves one name of
# its own (the NO_PROXY host): Wine answers its lookups through the host's getaddrinfo(), so the
# same shim as on Linux, preloaded into Wine, gives that name its address. One CTest test for the
# whole program, as its environment takes several variables.
add_executable(test_net_proxy net_proxy/proxy_test.cpp)
target_link_libraries(test_net_proxy PRIVATE tessaril_test_support GTest::gtest_main)
add_test(NAME windows.HttpProxy COMMAND test_net_proxy)
set_tests_properties(windows.HttpProxy PROPERTIES LABELS windows TIMEOUT 300
  FIXTURES_REQUIRED linux_peers
  ENVIRONMENT "TESSARIL_LINUX_PEERS=${linux_peers_dir}/run;TESSARIL_FAKE_HOSTS=direct.tessaril.test=127.0.0.1;TESSARIL_WINE_PRELOAD=${linux_peers_dir}/run/libtessaril_fake_hosts.so;TESSARIL_WINE_PASSENV=TESSARIL_FAKE_HOSTS")

# The Windows shell: its rules (no display needed), then its window with a stand-in web view and
# the outcomes that end the process (a display prefix of their own: wine-run --display).
tessaril_windows_test(test_shell_win32 SOURCES shell_win32/rules_test.cpp
                                       LIBS tessaril_shell_win32)
add_executable(shell_win32_host shell_win32/shell_host.cpp shell_win32/stand_in.cpp)
target_include_directories(shell_win32_host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(shell_win32_host PRIVATE tessaril_shell_win32)
# The emulator is taken when the program is added: a normal variable over the cache entry, for
# the programs that open windows only.
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/windows/wine-run;--display")
tessaril_windows_test(test_shell_win32_window
                      SOURCES shell_win32/window_test.cpp shell_win32/stand_in.cpp
                              shell_win32/host_test.cpp shell_win32/windows_ui.cpp
                              ../resources/tessaril.rc
                      LIBS tessaril_shell_win32)
add_dependencies(test_shell_win32_window shell_win32_host)

# The real program with a WebView2Loader.dll of our own beside it (the runtime's version from the
# environment): the runtime check at start-up, driven through its boxes. Needs a display.
add_library(webview2_loader_stand_in SHARED shell_win32/loader_stand_in.cpp)
set_target_properties(webview2_loader_stand_in PROPERTIES
                      OUTPUT_NAME WebView2Loader PREFIX "" RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_CURRENT_BINARY_DIR}/loader-stand-in)
target_link_libraries(webview2_loader_stand_in PRIVATE ole32)
tessaril_windows_test(test_program_win32
                      SOURCES shell_win32/program_test.cpp shell_win32/windows_ui.cpp)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
add_dependencies(test_program_win32 tessaril webview2_loader_stand_in)
# The program as a test build whose runtime installer comes from a loopback server of the test.
add_executable(tessaril_installer_test WIN32 ${PROJECT_SOURCE_DIR}/src/main.cpp
               shell_win32/installer_url_test_build.cpp ${PROJECT_SOURCE_DIR}/resources/tessaril.rc)
target_link_libraries(tessaril_installer_test PRIVATE tessaril_webview2 tessaril_page_files
                                                      tessaril_core)
target_link_libraries(test_program_win32 PRIVATE tessaril_test_support)
add_dependencies(test_program_win32 tessaril_installer_test)
# The installer held open from its signature check until it starts; the program's check links
# the WebView2 loader, so the stand-in is put beside this test.
tessaril_windows_test(test_check_win32 SOURCES shell_win32/installer_hold_test.cpp
                                       LIBS tessaril_webview2)
add_custom_command(TARGET test_check_win32 POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different
                           $<TARGET_FILE:webview2_loader_stand_in>
                           $<TARGET_FILE_DIR:test_check_win32>/WebView2Loader.dll)
add_dependencies(test_check_win32 webview2_loader_stand_in)

# The programs carry no path of the build machine's library cache (on Windows it would name a
# folder on the current drive that any local account may create, where a library might look).
add_test(NAME windows.ProgramsCarryNoBuildMachinePath
         COMMAND sh -c "! strings -a \"$0\" \"$1\" | grep -F -e \"$2\" -e /var/cache"
                 $<TARGET_FILE:tessaril> $<TARGET_FILE:tessaril-publish> ${WINDEPS_PREFIX})
set_tests_properties(windows.ProgramsCarryNoBuildMachinePath PROPERTIES LABELS windows)
