# GoogleTest programs as ctest tests, each labelled with the folder it lives
# in (and any other labels), so that `ctest -L <folder>` finds every test of
# a folder.
#   quintark_discover_tests(<target> LABELS <label>... [DISPLAY] [gtest_discover_tests options...])
# gtest_discover_tests (CMake 3.25) splits a list of labels passed through its
# PROPERTIES into other properties, so the labels are set by a file of our own
# that ctest reads after the discovered tests, over the list of their names.
# DISPLAY: the tests show windows; without a display of the session each
# starts its own Xvfb (scripts/with-display.sh as the program's launcher, for
# the discovery too), so a plain `ctest -R NAME` runs them. A target that
# already has a launcher keeps it.
function(quintark_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 tests "DISPLAY" "" "LABELS")
  if(NOT tests_LABELS)
    message(FATAL_ERROR "quintark_discover_tests(${target}): LABELS names at least the test's folder")
  endif()
  if(tests_DISPLAY)
    get_target_property(launcher ${target} CROSSCOMPILING_EMULATOR)
    if(NOT launcher)
      set_target_properties(${target} PROPERTIES
        CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-display.sh")
    endif()
  endif()
  gtest_discover_tests(${target} TEST_LIST ${target}_TESTS ${tests_UNPARSED_ARGUMENTS})
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(CONFIGURE OUTPUT "${labels_file}" @ONLY CONTENT
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${tests_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# The display runner as the launcher of a script test (add_test's COMMAND).
set(QUINTARK_DISPLAY_LAUNCHER "${PROJECT_SOURCE_DIR}/scripts/with-display.sh")
