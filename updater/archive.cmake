# The online archive unit: extraction of a release zip and the staged tree's
# comparison against it. Included by updater/CMakeLists.txt.
add_library(updater_archive STATIC
  ${CMAKE_CURRENT_LIST_DIR}/archive_zip.cpp
)
target_include_directories(updater_archive PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(updater_archive PUBLIC PkgConfig::LIBZIP OpenSSL::Crypto)
quintark_strict(updater_archive)
