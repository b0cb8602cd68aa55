# The update service client (display-free): libcurl for HTTPS with the system's CA store, libsodium
# for the minisign signatures. The GUI's updater operations (updater_plugin) need the host.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ORV_SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(orv_updater STATIC
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
target_include_directories(orv_updater PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orv_updater PUBLIC nlohmann_json::nlohmann_json PkgConfig::ORV_CURL PkgConfig::ORV_SODIUM
  Threads::Threads)
