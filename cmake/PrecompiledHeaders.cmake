# Precompiled headers shared by many targets: the standard library, JSON and
# (for tests) GoogleTest are parsed once per build instead of once per target.
# A header is compiled on a host target of its own, with the flags of the
# targets that use it (it links what they link), and the others take it with
# REUSE_FROM. Files still include what they use. Where a target's flags differ
# from its host's (an -O level, -fPIC against -fPIE, GTK's -pthread), GCC
# parses the headers again and warns (invalid-pch, never an error here: it
# costs time, not correctness).

# quintark_pch_host(<host> LIBRARIES <libraries>... HEADERS <headers>...)
function(quintark_pch_host host)
  cmake_parse_arguments(PARSE_ARGV 1 pch "" "" "LIBRARIES;HEADERS")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${host}.cpp")
  # Written only when its text changes, so a new configure recompiles nothing.
  file(CONFIGURE OUTPUT "${source}" CONTENT "// The precompiled header's own translation unit.\n")
  add_library(${host} OBJECT "${source}")
  target_link_libraries(${host} PRIVATE ${pch_LIBRARIES})
  target_precompile_headers(${host} PRIVATE ${pch_HEADERS})
  quintark_strict(${host})
endfunction()

# Gives the host's header to every target of the folders and their subfolders
# that is of one of the types, links libraries matching each LINKING regular
# expression, none matching NOT_LINKING, and has no header yet.
#   quintark_share_pch(<host> DIRECTORIES <folders>... TYPES <target types>...
#                      [LINKING <regex>...] [NOT_LINKING <regex>])
function(quintark_share_pch host)
  cmake_parse_arguments(PARSE_ARGV 1 pch "" "NOT_LINKING" "DIRECTORIES;TYPES;LINKING")
  set(folders ${pch_DIRECTORIES})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      get_target_property(own_header ${target} PRECOMPILE_HEADERS)
      get_target_property(shared_header ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      if(NOT type IN_LIST pch_TYPES OR own_header OR shared_header)
        continue()
      endif()
      set(links_all TRUE)
      foreach(expression IN LISTS pch_LINKING)
        if(NOT libraries MATCHES "${expression}")
          set(links_all FALSE)
        endif()
      endforeach()
      if(NOT links_all OR (pch_NOT_LINKING AND libraries MATCHES "${pch_NOT_LINKING}"))
        continue()
      endif()
      target_precompile_headers(${target} REUSE_FROM ${host})
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-error=invalid-pch>)
    endforeach()
  endwhile()
endfunction()

# The standard library headers most of the code includes.
set(QUINTARK_STD_HEADERS <algorithm> <chrono> <cstdint> <expected> <filesystem> <fstream>
  <functional> <map> <memory> <optional> <sstream> <string> <string_view> <thread> <vector>)
