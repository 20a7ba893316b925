# The admin client library (used by orvanectl and the end-to-end tests) and orvanectl.
file(GLOB client_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/client/*.cpp)
if(client_sources)
  # JSON (header-only: orvanectl's output, and the tests that read it) and the line
  # editing of orvanectl's shell.
  find_package(nlohmann_json 3.2 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBEDIT REQUIRED IMPORTED_TARGET libedit)

  add_library(orvane_client STATIC ${client_sources})
  target_include_directories(orvane_client PUBLIC ${CMAKE_SOURCE_DIR}/tools)
  target_compile_options(orvane_client PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(orvane_client PUBLIC orvane_proto nlohmann_json::nlohmann_json)
  file(GLOB orvanectl_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/orvanectl/*.cpp)
  if(orvanectl_sources)
    # Everything but main() in a library of its own, so that the tests can read the verb
    # table against the protocol table.
    set(orvanectl_main ${CMAKE_SOURCE_DIR}/tools/orvanectl/main.cpp)
    list(REMOVE_ITEM orvanectl_sources ${orvanectl_main})
    add_library(orvanectl_verbs STATIC ${orvanectl_sources})
    target_compile_options(orvanectl_verbs PRIVATE ${ORVANE_WARNINGS})
    target_link_libraries(orvanectl_verbs PUBLIC orvane_client PkgConfig::LIBEDIT)
    add_executable(orvanectl ${orvanectl_main})
    target_compile_options(orvanectl PRIVATE ${ORVANE_WARNINGS})
    target_compile_definitions(orvanectl PRIVATE ORVANECTL_VERSION="${PROJECT_VERSION}")
    target_link_libraries(orvanectl PRIVATE orvanectl_verbs)
  endif()
endif()
