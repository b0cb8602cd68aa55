# The update service client (display-free): libcurl for HTTPS with the system's CA store, libsodium
# for the minisign signatures. The GUI's updater operations (updater_plugin) need the host.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ORV_SODIUM REQUIRED IMPORTED_TARGET libsodium)

# Where this build looks for updates. The default host is a placeholder under the reserved
# .invalid domain: such a build never goes on the network and reports no update. The key is the
# project's update signing key: the minisign .pub file's text, base64-encoded.
set(ORV_UPDATE_ENDPOINT "https://updates.orvane.invalid/updates/orvane/latest.json" CACHE STRING
  "HTTPS address of the update manifest")
set(ORV_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUU0NzI4MzFENzlENENBMwpSV1NqVEozWE1TaEhycjE2S2NhdXdXOEE2VFR3L095Mnp3MCsvUS8rajRZemRWcVRRcVB2Sm96Tgo="
  CACHE STRING "minisign public key of the update service (base64 of the .pub file)")
if(NOT ORV_UPDATE_ENDPOINT MATCHES "^https://")
  message(FATAL_ERROR "ORV_UPDATE_ENDPOINT must be an https address")
endif()

add_library(orv_updater STATIC
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
target_include_directories(orv_updater PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orv_updater PUBLIC orv_platform nlohmann_json::nlohmann_json PkgConfig::ORV_CURL
  PkgConfig::ORV_SODIUM Threads::Threads)

# The program's update service settings, kept apart so a test build of the program can bring its own.
add_library(orv_update_service STATIC ${CMAKE_CURRENT_LIST_DIR}/update_service.cpp)
target_link_libraries(orv_update_service PUBLIC orv_updater)
target_compile_definitions(orv_update_service PRIVATE ORV_UPDATE_ENDPOINT="${ORV_UPDATE_ENDPOINT}"
  ORV_UPDATE_PUBKEY="${ORV_UPDATE_PUBKEY}")

if(ORV_BUILD_GUI)
  add_library(orv_updater_plugin STATIC ${CMAKE_CURRENT_LIST_DIR}/updater_plugin.cpp)
  target_link_libraries(orv_updater_plugin PUBLIC orv_updater orv_host)
endif()
