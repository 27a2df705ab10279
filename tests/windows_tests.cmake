# The core's tests built as Windows programs, run under Wine through CTest's cross-compiling
# emulator (scripts/windows/wine-run: a prefix of its own, an ordinary user, a persistent
# wineserver). Label "windows". Sources are the same test files as on Linux wherever they hold no
# Linux-only code.
include(${PROJECT_SOURCE_DIR}/cmake/linux_peers.cmake)
tessaril_linux_peers_dir(${CMAKE_BINARY_DIR} linux_peers_dir)

# PEERS: the tests (a gtest filter) that use the Linux servers (support/win32/linux_peers.cpp);
# they wait for the Linux tree's fixture that starts their launcher. ENVIRONMENT: variables for
# scripts/windows/wine-run. SERIAL: one test at a time (windows that take the focus).
function(tessaril_windows_test name)
  cmake_parse_arguments(T "SERIAL" "FILTER;PEERS" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  set(serial)
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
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
                                    ${serial}
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  # Listed when CTest starts, not at build time, so building needs no Wine. Named "windows.<test>",
  # apart from the Linux tests of the same name in the same CTest run.
  set(environment)
  if(T_ENVIRONMENT)
    set(environment ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER ${T_FILTER}
                       TEST_PREFIX windows.
                       PROPERTIES LABELS windows TIMEOUT 300 ${environment} ${serial}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

tessaril_windows_test(test_base SOURCES base/case_fold_test.cpp base/error_test.cpp
                                        base/stream_copy_test.cpp base/winpath_test.cpp)
tessaril_windows_test(test_crypto SOURCES crypto/sha256_test.cpp crypto/hash_test.cpp
                                          crypto/minisign_test.cpp)
tessaril_windows_test(test_check SOURCES check/version_test.cpp check/runtime_check_test.cpp
                                         check/engine_check_test.cpp)
tessaril_windows_test(test_app_rules SOURCES app/manifest_test.cpp
                                             app/manifest_json_test.cpp app/release_rules_test.cpp)
tessaril_windows_test(test_fs_win32 SOURCES fs_win32/file_win32_test.cpp sys_win32/text_test.cpp)
# The program's resources linked into a test program that reads them back through Windows.
tessaril_windows_test(test_resources SOURCES resources/win32/resources_test.cpp
                                             ../resources/tessaril.rc LIBS version)
# The HTTP client's rules that need no server, and the check that this libcurl honours every
# option the client sets (the Windows trust store included).
tessaril_windows_test(test_net_rules SOURCES net/backend_test.cpp net/ip_literal_test.cpp
                                             net/proxy_decision_test.cpp
                                             net/system_proxy_rules_test.cpp)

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
  ${support_dir}/closed_port.cpp ${support_dir}/files.cpp
  ${support_dir}/gzip.cpp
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
                                     LIBS tessaril_test_support crypt32)
# Alone: it plants configuration files where every process of the prefix may look.
tessaril_windows_test(test_openssl_config_win32 SOURCES net/config_files_test.cpp
                                                LIBS tessaril_test_support SERIAL)
add_dependencies(test_openssl_config_win32 tessaril_fetch_child)
# The child beside the test program, where Windows looks first for a program named alone. The
# cross-build's own folder, as a program on drive C: would have looked there.
target_compile_definitions(test_openssl_config_win32 PRIVATE
                           TESSARIL_FETCH_CHILD="tessaril_fetch_child.exe"
                           TESSARIL_PLANTABLE_OPENSSLDIR="C:${WINDEPS_PREFIX}/ssl")
tessaril_windows_test(test_app SOURCES app/download_file_test.cpp app/install_mods_test.cpp
                                       app/load_manifest_test.cpp app/paths_test.cpp
                                       app/manifest_signature_test.cpp app/retire_test.cpp
                                       app/tls_test.cpp app_win32/verify_file_win32_test.cpp
                                       app_win32/retire_win32_test.cpp app/sync_helpers.cpp
                               LIBS tessaril_test_support
                               PEERS Tls.ManifestAndFileOverHttp2)
# Branding: copies of a small program with the release settings area, branded by the tool's code
# and run against a loopback server; and Windows' own checksum of a branded tessaril.exe.
add_executable(tessaril_brand_probe brand/probe.cpp)
target_link_libraries(tessaril_brand_probe PRIVATE tessaril_release_config)
include(${CMAKE_CURRENT_SOURCE_DIR}/brand/built_probe.cmake)
tessaril_windows_test(test_brand SOURCES brand/branded_program_test.cpp brand/host_rule_test.cpp
                                         brand_win32/checksum_test.cpp
                                 LIBS tessaril_publish tessaril_test_support imagehlp)
target_compile_definitions(test_brand PRIVATE TESSARIL_MINISIGN=""
                           TESSARIL_BRAND_PROBE="$<TARGET_FILE_NAME:tessaril_brand_probe>"
                           TESSARIL_BRAND_PROBE_BUILT="$<TARGET_FILE_NAME:tessaril_brand_probe_built>")
add_dependencies(test_brand tessaril_brand_probe tessaril_brand_probe_built tessaril)

# The publishing tool's files as Windows sees their rights: the secret key the current user's
# alone.
tessaril_windows_test(test_publish_win32 SOURCES publish_win32/secret_key_acl_test.cpp
                                         LIBS tessaril_publish tessaril_test_support advapi32)

# The client through tinyproxy, a Linux server started for it. The program resolves one name of
# its own (the NO_PROXY host): Wine answers its lookups through the host's getaddrinfo(), so the
# same shim as on Linux, preloaded into Wine, gives that name its address. One CTest test for the
# whole program, as its environment takes several variables.
add_executable(test_net_proxy net_proxy/proxy_test.cpp net_proxy/system_proxy_test.cpp)
target_link_libraries(test_net_proxy PRIVATE tessaril_test_support GTest::gtest_main)
set(fake_hosts_environment
    "TESSARIL_LINUX_PEERS=${linux_peers_dir}/run;TESSARIL_FAKE_HOSTS=direct.tessaril.test=127.0.0.1;TESSARIL_WINE_PRELOAD=${linux_peers_dir}/run/libtessaril_fake_hosts.so;TESSARIL_WINE_PASSENV=TESSARIL_FAKE_HOSTS")
add_test(NAME windows.HttpProxy COMMAND test_net_proxy)
set_tests_properties(windows.HttpProxy PROPERTIES LABELS windows TIMEOUT 300
  FIXTURES_REQUIRED linux_peers ENVIRONMENT "${fake_hosts_environment}")

# The system's proxy settings (Internet Options) through the real WinHTTP: the test writes the
# current user's settings, which every program of a prefix reads, so it runs in a prefix of its
# own (an instance of wine-run named after this build folder), whose Wine server is stopped after
# it. Its clients run as processes of their own, since a process reads the settings once; they
# resolve the bypassed name through the same shim as above.
add_executable(tessaril_proxy_child net_win32/child/proxy_child.cpp)
target_link_libraries(tessaril_proxy_child PRIVATE tessaril_core)
add_executable(test_system_proxy_win32 net_win32/system_proxy_test.cpp)
target_link_libraries(test_system_proxy_win32 PRIVATE tessaril_test_support GTest::gtest_main)
target_compile_definitions(test_system_proxy_win32 PRIVATE
                           TESSARIL_PROXY_CHILD="tessaril_proxy_child.exe")
add_dependencies(test_system_proxy_win32 tessaril_proxy_child)
get_filename_component(build_folder ${CMAKE_BINARY_DIR} REALPATH)
string(SHA256 build_hash "${build_folder}")
string(SUBSTRING "${build_hash}" 0 12 build_hash)
set(system_proxy_instance system-proxy-${build_hash})
add_test(NAME windows.SystemProxy COMMAND test_system_proxy_win32)
set_tests_properties(windows.SystemProxy PROPERTIES LABELS windows TIMEOUT 400
  FIXTURES_REQUIRED "linux_peers;system_proxy_prefix"
  ENVIRONMENT "TESSARIL_WINEPREFIX=;TESSARIL_WINE_INSTANCE=${system_proxy_instance};${fake_hosts_environment}")
add_test(NAME windows.SystemProxy.stop_prefix
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run --stop)
set_tests_properties(windows.SystemProxy.stop_prefix PROPERTIES LABELS windows
  FIXTURES_CLEANUP system_proxy_prefix
  ENVIRONMENT "TESSARIL_WINEPREFIX=;TESSARIL_WINE_INSTANCE=${system_proxy_instance}")

# The shell's portable part, the host's rules included (a stand-in toolkit, no display); then the
# Windows shell: its rules, its window with a stand-in web view and the outcomes that end the
# process (a display prefix of their own: wine-run --display).
tessaril_windows_test(test_shell SOURCES shell/binding_test.cpp shell/bridge_test.cpp
                                         shell/delivery_test.cpp shell/dispatch_queue_test.cpp
                                         shell/geometry_test.cpp shell/host_test.cpp
                                         shell/page_server_test.cpp shell/stand_in_toolkit.cpp)
tessaril_windows_test(test_shell_win32 SOURCES shell_win32/rules_test.cpp
                                       LIBS tessaril_shell_win32)
# The stand-in WebView2 runtime the programs run on under Wine: a component of its own.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_subdirectory(stand_in_runtime)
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

# Wine prefers its own system libraries to copies beside a program, where Windows takes the
# copies first: told to prefer them, it shows what a planted library would do (program_test).
tessaril_windows_test(test_program_win32
                      SOURCES shell_win32/program_test.cpp shell_win32/windows_ui.cpp
                      ENVIRONMENT TESSARIL_WINE_NATIVE_FIRST=wintrust,crypt32,bcrypt,dwmapi)
# The program's test build with the stand-in runtime on a Chromium of the Linux side: one test at
# a time, since each moves the focus between windows of the shared display.
tessaril_windows_test(test_webview_win32 SERIAL
                      SOURCES shell_win32/webview_test.cpp shell_win32/windows_ui.cpp
                      LIBS stand_in_devtools tessaril_test_support PEERS "*")
unset(CMAKE_CROSSCOMPILING_EMULATOR)
# The program as a test build whose release manifest and extra trusted root come from the
# environment (a loopback server and the CA of the test).
tessaril_add_program(tessaril_test shell_win32/test_build_main.cpp)
add_dependencies(test_webview_win32 tessaril_test webview2_loader_stand_in)
add_dependencies(test_program_win32 tessaril webview2_loader_stand_in)
# The program as a test build whose runtime installer comes from a loopback server of the test.
tessaril_add_program(tessaril_installer_test shell_win32/installer_test_build_main.cpp)
target_link_libraries(tessaril_installer_test PRIVATE tessaril_release_config)
target_link_libraries(test_program_win32 PRIVATE tessaril_test_support)
add_dependencies(test_program_win32 tessaril_installer_test)

# Stand-ins around the installer and the system libraries (shell_win32/fixtures/): an installer
# whose version record names it as such and another that names another program; the installer
# signed under a root of the tests' own; a library planted under a system library's name, and an
# ordinary program that imports from that library the usual way.
set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/shell_win32/fixtures)
add_executable(fake_installer ${fixtures}/fake_installer.cpp ${fixtures}/fake_installer.rc)
add_executable(fake_other ${fixtures}/fake_installer.cpp ${fixtures}/fake_other.rc)
add_library(planted_library SHARED ${fixtures}/planted_library.cpp)
set_target_properties(planted_library PROPERTIES PREFIX "")
add_executable(plain_importer ${fixtures}/plain_importer.cpp)
target_link_libraries(plain_importer PRIVATE wintrust)
find_program(TESSARIL_OSSLSIGNCODE osslsigncode REQUIRED)
set(signing ${CMAKE_CURRENT_BINARY_DIR}/signing)
add_custom_command(OUTPUT ${signing}/fake_installer-signed.exe ${signing}/test-signing-root.der
                   COMMAND bash ${fixtures}/sign.sh $<TARGET_FILE:fake_installer> ${signing}
                   DEPENDS fake_installer ${fixtures}/sign.sh)
add_custom_target(signed_fake_installer DEPENDS ${signing}/fake_installer-signed.exe)
foreach(fixture fake_installer fake_other planted_library plain_importer)
  set_target_properties(${fixture} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()

# The installer's folder, download, hold, check and start.
tessaril_windows_test(test_check_win32 SOURCES shell_win32/installer_test.cpp
                                       LIBS tessaril_test_support)
add_dependencies(test_check_win32 fake_installer fake_other plain_importer signed_fake_installer)
add_dependencies(test_program_win32 planted_library plain_importer)

# Read on the Linux side: the programs' import tables (objdump), and the publishing tool run under
# Wine on a folder holding Linux links and non-ASCII names, which only the Linux side can make.
add_test(NAME windows.ImportTables
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/shell_win32/import_tables.py
                 $<TARGET_FILE:tessaril>:bcrypt,crypt32,dwmapi,version,wintrust
                 $<TARGET_FILE:tessaril-publish>)
add_test(NAME windows.PublishUnderWine
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/publish_win32/publish_wine_test.py
                 ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run $<TARGET_FILE:tessaril-publish>)
add_test(NAME windows.PublishUpstreamUnderWine
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/publish_win32/upstream_wine_test.py
                 ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run $<TARGET_FILE:tessaril-publish>)
set_tests_properties(windows.ImportTables windows.PublishUnderWine windows.PublishUpstreamUnderWine
                     PROPERTIES LABELS windows TIMEOUT 300)

# End to end as a player sees it: the test build under Wine on the display prefix's X server,
# with the stand-in runtime on a Chromium of the Linux side, clicked with xdotool and read from
# screenshots, against a loopback HTTPS release server (tests/e2e/e2e_test.py, as on Linux).
set(e2e_certs ${CMAKE_CURRENT_BINARY_DIR}/e2e-certs)
add_custom_command(
  OUTPUT ${e2e_certs}/ca.pem ${e2e_certs}/server.pem ${e2e_certs}/server.key
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/make_certs.sh ${e2e_certs} rsa
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/make_certs.sh
  COMMENT "Making the Windows end-to-end test's certificates" VERBATIM)
add_custom_target(windows_e2e_certs ALL DEPENDS ${e2e_certs}/ca.pem)
add_test(NAME windows.e2e.update_run_on_screen
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e_test.py
          --windows-program $<TARGET_FILE:tessaril_test> --events
          --publish $<TARGET_FILE:tessaril-publish>
          --stand-in $<TARGET_FILE:webview2_loader_stand_in>
          --wine-run ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run
          --cert-root ${e2e_certs}/ca.pem
          --server ${PROJECT_SOURCE_DIR}/scripts/release_server.py
          --cert ${e2e_certs}/server.pem --key ${e2e_certs}/server.key
          --out ${CMAKE_CURRENT_BINARY_DIR}/e2e-run)
# Alone: it clicks at screen positions of the display prefix's server and reads pixels there.
set_tests_properties(windows.e2e.update_run_on_screen PROPERTIES LABELS windows TIMEOUT 400
                     RUN_SERIAL TRUE)

# The programs carry no path of the build machine's library cache (on Windows it would name a
# folder on the current drive that any local account may create, where a library might look).
add_test(NAME windows.ProgramsCarryNoBuildMachinePath
         COMMAND sh -c "! strings -a \"$0\" \"$1\" | grep -F -e \"$2\" -e /var/cache"
                 $<TARGET_FILE:tessaril> $<TARGET_FILE:tessaril-publish> ${WINDEPS_PREFIX})
set_tests_properties(windows.ProgramsCarryNoBuildMachinePath PROPERTIES LABELS windows)
