# GoogleTest programs as ctest tests. Each folder of tests/ labels all its
# tests with its name (set_property(DIRECTORY PROPERTY LABELS <folder>) at its
# top, which covers every test name, even one gtest_discover_tests cannot
# list), so that `ctest -L <folder>` finds them; LABELS adds more.
#   quintark_discover_tests(<target> [LABELS <label>...] [ENVIRONMENT <NAME=value>...] [DISPLAY]
#                           [gtest_discover_tests options...])
# LABELS and ENVIRONMENT end at the next keyword of this function or of
# gtest_discover_tests (DISCOVERY_TIMEOUT, DISCOVERY_MODE, PROPERTIES, ...).
# gtest_discover_tests (CMake 3.25) splits a list value passed through its
# PROPERTIES into other properties (a second label, a second variable became
# a property name), so these two lists are set by a file of our own that
# ctest reads after the discovered tests, over the list of their names.
# DISPLAY: the tests show windows; without a display of the session each
# starts its own Xvfb (scripts/with-display.sh as the program's launcher, for
# the discovery too), so a plain `ctest -R NAME` runs them. A target that
# already has a launcher keeps it.
function(quintark_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 tests "DISPLAY;NO_PRETTY_TYPES;NO_PRETTY_VALUES"
    "WORKING_DIRECTORY;TEST_PREFIX;TEST_SUFFIX;DISCOVERY_TIMEOUT;DISCOVERY_MODE;XML_OUTPUT_DIR"
    "LABELS;ENVIRONMENT;EXTRA_ARGS;PROPERTIES;TEST_FILTER")
  if(tests_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quintark_discover_tests(${target}): unknown arguments ${tests_UNPARSED_ARGUMENTS}")
  endif()
  if(tests_DISPLAY)
    get_target_property(launcher ${target} CROSSCOMPILING_EMULATOR)
    if(NOT launcher)
      set_target_properties(${target} PROPERTIES
        CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-display.sh")
    endif()
  endif()

  set(forwarded TEST_LIST ${target}_TESTS)
  foreach(option NO_PRETTY_TYPES NO_PRETTY_VALUES)
    if(tests_${option})
      list(APPEND forwarded ${option})
    endif()
  endforeach()
  foreach(keyword WORKING_DIRECTORY TEST_PREFIX TEST_SUFFIX DISCOVERY_TIMEOUT DISCOVERY_MODE XML_OUTPUT_DIR
                  EXTRA_ARGS PROPERTIES TEST_FILTER)
    if(DEFINED tests_${keyword})
      list(APPEND forwarded ${keyword} ${tests_${keyword}})
    endif()
  endforeach()
  gtest_discover_tests(${target} ${forwarded})

  if(NOT tests_LABELS AND NOT tests_ENVIRONMENT)
    return()
  endif()
  set(lists "")
  foreach(property LABELS ENVIRONMENT)
    if(tests_${property})
      string(APPEND lists " ${property} [==[${tests_${property}}]==]")
    endif()
  endforeach()
  set(lists_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_lists.cmake")
  file(CONFIGURE OUTPUT "${lists_file}" @ONLY CONTENT
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES${lists})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lists_file}")
endfunction()

# The display runner as the launcher of a script test (add_test's COMMAND).
set(QUINTARK_DISPLAY_LAUNCHER "${PROJECT_SOURCE_DIR}/scripts/with-display.sh")
