# The configure-time check of UPDATER_RELEASE_PUBLIC_KEY, run on the check's
# own script: each value is accepted, or refused with a message that names
# the setting.
#   cmake -DCHECK=<cmake/ReleaseKeyCheck.cmake> -P release_key_setting_test.cmake
function(expect outcome value)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DUPDATER_RELEASE_PUBLIC_KEY=${value}" -P "${CHECK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(outcome STREQUAL "accepted")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "\"${value}\" was refused: ${errors}")
    endif()
  elseif(status EQUAL 0)
    message(SEND_ERROR "\"${value}\" was accepted")
  elseif(NOT errors MATCHES "UPDATER_RELEASE_PUBLIC_KEY must be empty or the 44-character base64")
    message(SEND_ERROR "\"${value}\" was refused without naming the setting: ${errors}")
  endif()
endfunction()

if(NOT EXISTS "${CHECK}")
  message(FATAL_ERROR "no check script at \"${CHECK}\"")
endif()
# Empty: a build that refuses every release.
expect(accepted "")
# What `release-sign keygen` prints.
expect(accepted "wD+Ls9GdKpBrBg+pqzcXtyRKNMio5dpGo3JH2L8N0RI=")
expect(accepted "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")
# The fill cut off, a character too many, base64url's alphabet.
expect(refused "wD+Ls9GdKpBrBg+pqzcXtyRKNMio5dpGo3JH2L8N0RI")
expect(refused "wD+Ls9GdKpBrBg+pqzcXtyRKNMio5dpGo3JH2L8N0RIA=")
expect(refused "wD-Ls9GdKpBrBg_pqzcXtyRKNMio5dpGo3JH2L8N0RI=")
# 44 characters that are not 32 bytes: 31 bytes, or 33 without fill.
expect(refused "wD+Ls9GdKpBrBg+pqzcXtyRKNMio5dpGo3JH2L8N0R==")
expect(refused "wD+Ls9GdKpBrBg+pqzcXtyRKNMio5dpGo3JH2L8N0RIA")
# Pasted with a space, or the private key file's first line.
expect(refused "wD+Ls9GdKpBrBg+pqzcXtyRKNMio5dpGo3JH2L8N0 I=")
expect(refused " wD+Ls9GdKpBrBg+pqzcXtyRKNMio5dpGo3JH2L8N0RI=")
expect(refused "-----BEGIN PRIVATE KEY-----")
