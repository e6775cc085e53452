# The window logic: the one WindowDelegate behind the platform interface
# (launch screen, navigation policy, page bridge, quit approval, exports).
# Never includes GTK; tests run it on the fake platform.
add_library(quintark_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/appearance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launch_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quit_approval.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_delegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_mode.cpp
)
target_include_directories(quintark_window PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(quintark_window PUBLIC quintark_core quintark_ui_diagnostics nlohmann_json::nlohmann_json PkgConfig::ICU)
quintark_strict(quintark_window)
