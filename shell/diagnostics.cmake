# What follows a trusted page load in the post-update and UI smoke modes.
add_library(quintark_ui_diagnostics STATIC
  post_update.cpp
  ui_smoke.cpp
)
target_include_directories(quintark_ui_diagnostics PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(quintark_ui_diagnostics PUBLIC quintark_core nlohmann_json::nlohmann_json)
quintark_strict(quintark_ui_diagnostics)
