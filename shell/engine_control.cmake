# Engine child process, its controller and the backend check.
add_library(quintark_engine_control STATIC
  child_process.cpp
  pipe_reader.cpp
  cancellable_timer.cpp
  engine_controller.cpp
  early_engine.cpp
  page_probe_loader.cpp
  backend_check.cpp
)
target_include_directories(quintark_engine_control PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(quintark_engine_control PUBLIC
  quintark_core Threads::Threads ${CMAKE_DL_LIBS})
quintark_strict(quintark_engine_control)

# The page probe's HTTP client, loaded from the bundle by the backend check alone
# (Contents/Frameworks/libquintark_probe.so); it exports nothing but its entry point.
add_library(quintark_page_probe MODULE page_probe_module.cpp)
target_include_directories(quintark_page_probe PRIVATE "${PROJECT_SOURCE_DIR}")
target_link_libraries(quintark_page_probe PRIVATE quintark_core CURL::libcurl PkgConfig::ICU)
target_link_options(quintark_page_probe PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,defs)
set_target_properties(quintark_page_probe PROPERTIES
  OUTPUT_NAME quintark_probe
  LIBRARY_OUTPUT_DIRECTORY "${QUINTARK_BUNDLE_DIR}/Frameworks"
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
quintark_strict(quintark_page_probe)
add_dependencies(quintark_engine_control quintark_page_probe)
