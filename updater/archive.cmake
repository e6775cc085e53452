# The online archive unit: extraction of a release zip and the staged tree's
# comparison against it. Included by updater/CMakeLists.txt.
add_library(updater_archive STATIC
  ${CMAKE_CURRENT_LIST_DIR}/archive_zip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_central.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_fs.cpp
)
target_include_directories(updater_archive PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(updater_archive PUBLIC PkgConfig::LIBZIP OpenSSL::Crypto)
quintark_strict(updater_archive)
