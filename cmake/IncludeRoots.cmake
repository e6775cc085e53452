# Which source folders a library may include from. Each library gets an
# include root of its own in the build folder that holds links to the headers
# of just those folders (not their subfolders), instead of the whole source
# tree. An include from any other folder does not compile, so every build
# checks the direction between folders. quintark_library (QuintarkLibrary.cmake)
# derives the folders from what a library uses; nothing else calls this.
#   quintark_include_root(<target> <folder relative to the source root>...)
function(quintark_include_root target)
  set(root "${CMAKE_BINARY_DIR}/include-roots/${target}")
  file(REMOVE_RECURSE "${root}")
  foreach(folder IN LISTS ARGN)
    file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.h")
    file(MAKE_DIRECTORY "${root}/${folder}")
    foreach(header IN LISTS headers)
      get_filename_component(name "${header}" NAME)
      file(CREATE_LINK "${header}" "${root}/${folder}/${name}" SYMBOLIC)
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
