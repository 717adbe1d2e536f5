# Sources that compile on their own in a unity build. One batch cannot hold
# two file-local helpers (or using-declarations) of the same name from two
# sources of one target; such a clash shows as a redefinition or ambiguity
# error in a Unity/unity_N_cxx.cxx unit. Give the helper a name of its own,
# so the source keeps sharing its batch's parse of the heavy headers; list a
# source here only where that cannot be done.

# zx4_unity_apart(<target> <file relative to the project root>...)
function(zx4_unity_apart target)
  if(NOT ZX4_UNITY_BUILD OR NOT TARGET ${target})
    return()
  endif()
  foreach(file ${ARGN})
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
