# The release public key setting must be one the updater can use: empty (a
# build that refuses every release, on purpose) or the 44-character standard
# base64 text of the 32-byte key, as `release-sign keygen` prints it. A
# mistyped key would build an updater that refuses every release.
#   include(): quintark_check_release_key(<value>) stops the configure.
#   cmake -DUPDATER_RELEASE_PUBLIC_KEY=<value> -P ReleaseKeyCheck.cmake runs the
#   check alone (its test does).
function(quintark_check_release_key value)
  if(value STREQUAL "")
    return()
  endif()
  string(LENGTH "${value}" length)
  # 43 characters of the alphabet and one "=" are exactly 32 bytes.
  if(NOT length EQUAL 44 OR NOT value MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "UPDATER_RELEASE_PUBLIC_KEY must be empty or the 44-character base64 text of a "
      "32-byte Ed25519 public key, as `release-sign keygen` prints it (43 characters of A-Z, a-z, 0-9, "
      "+ and /, then =); it is \"${value}\" (${length} characters).")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quintark_check_release_key("${UPDATER_RELEASE_PUBLIC_KEY}")
endif()
