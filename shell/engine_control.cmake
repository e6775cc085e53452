# Engine child process, its controller and the backend check.
add_library(quintark_engine_control STATIC
  child_process.cpp
  pipe_reader.cpp
  cancellable_timer.cpp
  engine_controller.cpp
  early_engine.cpp
  page_probe.cpp
  backend_check.cpp
)
target_include_directories(quintark_engine_control PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(quintark_engine_control PUBLIC
  quintark_core CURL::libcurl PkgConfig::ICU Threads::Threads)
quintark_strict(quintark_engine_control)
