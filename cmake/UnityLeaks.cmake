# A unity batch keeps what one source brings in at namespace scope (a
# using-declaration, an alias, a using-directive) in force for the sources
# after it, the anonymous namespaces included, since a batch has only one. A
# source that uses such a name without bringing it in itself compiles in its
# batch and fails on its own: in a build without batches (the default, as
# IDEs and packagers configure) or once the batches are cut anew.
#
# So a unity build also builds `unity_leaks`: scripts/unity-leaks reads the
# sources of each batched target (<build>/zx4_unity_sources.txt, written
# here) and fails the build on a source that uses a name only another source
# of its target brings in. It reads text for a second or two, and again only
# when a source or header changes; compiling every source alone would cost a build of
# its own. The whole build (`all`) runs it, as the suite's optimised pass
# does; the sanitizer passes build only their suites and leave it out.

# "<target>\t<source>" for every source a batch of `target` holds.
function(zx4_batched_sources out target)
  get_target_property(directory ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(lines "")
  foreach(source ${sources})
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${directory})
    get_source_file_property(apart ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT apart)
      string(APPEND lines "${target}\t${path}\n")
    endif()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(zx4_check_unity_leaks)
  if(NOT ZX4_UNITY_BUILD)
    return()
  endif()
  # Every target of the tree (zx4_targets_under, cmake/LinkGraph.cmake).
  zx4_targets_under(targets ${PROJECT_SOURCE_DIR})
  set(text "")
  foreach(target ${targets})
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity)
      zx4_batched_sources(lines ${target})
      string(APPEND text "${lines}")
    endif()
  endforeach()
  set(listing ${CMAKE_BINARY_DIR}/zx4_unity_sources.txt)
  file(CONFIGURE OUTPUT ${listing} CONTENT "${text}")
  string(REGEX REPLACE "[^\t\n]*\t([^\n]*)\n" "\\1;" sources "${text}")
  # A header may bring a name in too (or stop doing so).
  file(GLOB_RECURSE headers ${PROJECT_SOURCE_DIR}/src/*.hpp ${PROJECT_SOURCE_DIR}/tests/*.hpp
       ${PROJECT_SOURCE_DIR}/bench/*.hpp)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(stamp ${CMAKE_BINARY_DIR}/zx4_unity_leaks.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/unity-leaks ${listing}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/unity-leaks ${listing} ${sources} ${headers}
    COMMENT "Checking that every batched source compiles on its own (scripts/unity-leaks)"
    VERBATIM)
  add_custom_target(unity_leaks ALL DEPENDS ${stamp})
endfunction()

zx4_check_unity_leaks()
