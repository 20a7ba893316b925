# The web console for admins, orvane-web: an HTTP server that signs people in with their
# own daemon accounts and speaks the admin protocol for them through the client library.
# Its pages (tools/web/pages) are compiled into the program.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(CPP_HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(SQLITE3 QUIET IMPORTED_TARGET sqlite3)
endif()
find_package(nlohmann_json 3.2 QUIET)

if(NOT TARGET orvane_client)
  message(STATUS "orvane-web left out: the client library is not part of this build")
elseif(NOT TARGET orvane_settings)
  message(STATUS "orvane-web left out: its settings form needs the settings layer")
elseif(NOT CPP_HTTPLIB_FOUND OR NOT SQLITE3_FOUND OR NOT TARGET nlohmann_json::nlohmann_json)
  message(WARNING "orvane-web left out: install libcpp-httplib-dev, libsqlite3-dev and nlohmann-json3-dev "
                  "(scripts/install-deps.sh)")
else()
  set(web_dir ${CMAKE_SOURCE_DIR}/tools/web)
  file(GLOB web_pages CONFIGURE_DEPENDS ${web_dir}/pages/*)
  set(web_assets_cpp ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
  add_custom_command(
    OUTPUT ${web_assets_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${web_assets_cpp} "-DFILES=${web_pages}"
            -P ${web_dir}/embed.cmake
    DEPENDS ${web_pages} ${web_dir}/embed.cmake
    COMMENT "Embedding the web console's pages"
    VERBATIM)

  file(GLOB web_sources CONFIGURE_DEPENDS ${web_dir}/*.cpp)
  list(FILTER web_sources EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(orvane_web STATIC ${web_sources} ${web_assets_cpp})
  target_include_directories(orvane_web PUBLIC ${CMAKE_SOURCE_DIR}/tools)
  target_compile_options(orvane_web PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(orvane_web PUBLIC orvane_client nlohmann_json::nlohmann_json
                                          PkgConfig::CPP_HTTPLIB PkgConfig::SQLITE3)
  # The settings form reads the bounds of the daemon's own settings table.
  target_link_libraries(orvane_web PUBLIC orvane_settings)

  add_executable(orvane-web ${web_dir}/main.cpp)
  target_compile_options(orvane-web PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(orvane-web PRIVATE orvane_web)

  # The history's figures under a week of load (a report, like orvane_bench).
  add_executable(orvane_history_bench ${CMAKE_SOURCE_DIR}/bench/web/history_bench.cpp)
  target_compile_options(orvane_history_bench PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(orvane_history_bench PRIVATE orvane_web)

  if(ORVANE_TESTS)
    # Unit tests of the console's parts (label "unit").
    file(GLOB web_unit_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/web/*_test.cpp)
    if(web_unit_tests)
      add_executable(test_web ${web_unit_tests})
      target_compile_options(test_web PRIVATE ${ORVANE_WARNINGS})
      target_link_libraries(test_web PRIVATE orvane_web GTest::gtest_main)
      # The tests that read the console's sources against the protocol table.
      target_include_directories(test_web PRIVATE ${CMAKE_SOURCE_DIR}/tests)
      target_compile_definitions(test_web PRIVATE SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      gtest_discover_tests(test_web DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS unit)
    endif()

    # The web console writes its own notes: the daemon's log and error cell are not linked in.
    if(ORVANE_NM)
      add_test(NAME orvane_web_links_no_daemon_log
               COMMAND sh -c "! '${ORVANE_NM}' -C '$<TARGET_FILE:orvane-web>' | grep -E 'orvane::(LogMessage|LastError|Options)'")
      set_tests_properties(orvane_web_links_no_daemon_log PROPERTIES LABELS unit)
    endif()

    # The browser test: headless Chromium driven through Selenium against orvane-web, the
    # daemon and the simulator (label "e2e"). Debian's python3 carries python3-selenium.
    find_program(ORVANE_WEB_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
    if(NOT ORVANE_WEB_PYTHON)
      find_program(ORVANE_WEB_PYTHON NAMES python3)
    endif()
    if(ORVANE_WEB_PYTHON AND TARGET gamesim)
      # A browser test: headless Chromium against orvane-web, the daemon and the simulator.
      function(orvane_browser_test name script)
        add_test(NAME ${name}
                 COMMAND ${ORVANE_WEB_PYTHON} ${CMAKE_SOURCE_DIR}/tests/web/${script}
                         --web $<TARGET_FILE:orvane-web> --daemon $<TARGET_FILE:orvaned>
                         --gamesim $<TARGET_FILE:gamesim>
                         --artifacts ${CMAKE_BINARY_DIR}/artifacts/web ${ARGN})
        set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT 300)
      endfunction()
      orvane_browser_test(web_browser_e2e browser_e2e.py)
      # The admin panel's pages; screenshots in artifacts/web/screenshots.
      orvane_browser_test(web_panel_e2e panel_e2e.py)
      # The same pages as one server of a configuration file, under its base /s/panel/.
      orvane_browser_test(web_panel_fleet_e2e panel_e2e.py --fleet)
    endif()
    # One console over two daemons: the overview, sign-ins per server, the metrics (with
    # Debian's prometheus and promtool when they are installed).
    if(ORVANE_WEB_PYTHON AND TARGET gamesim)
      find_program(ORVANE_PROMETHEUS NAMES prometheus)
      find_program(ORVANE_PROMTOOL NAMES promtool)
      set(fleet_prometheus_args)
      if(ORVANE_PROMETHEUS AND ORVANE_PROMTOOL)
        set(fleet_prometheus_args --prometheus ${ORVANE_PROMETHEUS} --promtool ${ORVANE_PROMTOOL})
      endif()
      add_test(NAME web_fleet_e2e
               COMMAND ${ORVANE_WEB_PYTHON} ${CMAKE_SOURCE_DIR}/tests/web/fleet_e2e.py
                       --web $<TARGET_FILE:orvane-web> --daemon $<TARGET_FILE:orvaned>
                       --gamesim $<TARGET_FILE:gamesim>
                       --artifacts ${CMAKE_BINARY_DIR}/artifacts/web
                       --example ${CMAKE_SOURCE_DIR}/contrib/orvane-web.conf
                       ${fleet_prometheus_args})
      set_tests_properties(web_fleet_e2e PROPERTIES LABELS e2e TIMEOUT 240)
    endif()
    # The console's own sign-in guard, over plain HTTP from several loopback addresses.
    if(ORVANE_WEB_PYTHON AND TARGET gamesim AND TARGET orvanectl)
      add_test(NAME web_signin_e2e
               COMMAND ${ORVANE_WEB_PYTHON} ${CMAKE_SOURCE_DIR}/tests/web/signin_e2e.py
                       --web $<TARGET_FILE:orvane-web> --daemon $<TARGET_FILE:orvaned>
                       --gamesim $<TARGET_FILE:gamesim> --orvanectl $<TARGET_FILE:orvanectl>
                       --filter ${CMAKE_SOURCE_DIR}/contrib/fail2ban/filter.d/orvane-web.conf)
      set_tests_properties(web_signin_e2e PROPERTIES LABELS e2e TIMEOUT 180)
    endif()
  endif()
endif()
