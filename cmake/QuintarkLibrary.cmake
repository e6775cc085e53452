# One declaration per library of ours: its sources, the libraries of ours it
# uses and the outside ones it links. What it uses decides both what it links
# and which folders it may include (its include root, IncludeRoots.cmake): its
# own folder and every folder the used libraries may include, so the two can
# never differ. A folder whose headers a library includes belongs to a library
# it uses; headers without code of their own get an INTERFACE library.
#   quintark_library(<name> [STATIC|OBJECT|SHARED|MODULE|INTERFACE]
#                    [SOURCES <files>...] [USES <our libraries>...]
#                    [LINKS <outside libraries>...]
#                    [FOLDER <folder relative to the source root>])
# The type defaults to STATIC and the folder to the one being configured.
# A used library is declared before its users. A module is linked by nothing,
# so it links privately; the other types pass what they use on to their users.
function(quintark_library name)
  set(types STATIC OBJECT SHARED MODULE INTERFACE)
  cmake_parse_arguments(PARSE_ARGV 1 lib "${types}" "FOLDER" "SOURCES;USES;LINKS")
  if(lib_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quintark_library(${name}): unknown arguments ${lib_UNPARSED_ARGUMENTS}")
  endif()
  set(type STATIC)
  foreach(candidate IN LISTS types)
    if(lib_${candidate})
      set(type ${candidate})
    endif()
  endforeach()
  if(NOT DEFINED lib_FOLDER)
    file(RELATIVE_PATH lib_FOLDER "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()

  set(sees "${lib_FOLDER}")
  foreach(used IN LISTS lib_USES)
    if(NOT TARGET ${used})
      message(FATAL_ERROR "quintark_library(${name}): ${used} is not declared (yet)")
    endif()
    get_target_property(used_sees ${used} QUINTARK_SEES)
    if(NOT used_sees)
      message(FATAL_ERROR "quintark_library(${name}): ${used} is not a quintark_library")
    endif()
    list(APPEND sees ${used_sees})
  endforeach()
  list(REMOVE_DUPLICATES sees)

  add_library(${name} ${type} ${lib_SOURCES})
  set_target_properties(${name} PROPERTIES QUINTARK_FOLDER "${lib_FOLDER}" QUINTARK_SEES "${sees}")
  quintark_include_root(${name} ${sees})
  if(type STREQUAL "INTERFACE")
    set(scope INTERFACE)
  elseif(type STREQUAL "MODULE")
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()
  if(lib_USES OR lib_LINKS)
    target_link_libraries(${name} ${scope} ${lib_USES} ${lib_LINKS})
  endif()
  if(NOT type STREQUAL "INTERFACE")
    quintark_strict(${name})
  endif()
endfunction()
