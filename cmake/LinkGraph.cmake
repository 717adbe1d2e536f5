# <build>/zx4_link_graph.txt: every target declared under src/, one a line:
# "<target> <folder of src/ that declares it> <libraries it links>...".
# scripts/folder-cycles reads it to find cycles between the libraries.

function(zx4_targets_under out directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    zx4_targets_under(below ${subdirectory})
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(zx4_write_link_graph)
  set(src ${PROJECT_SOURCE_DIR}/src)
  zx4_targets_under(targets ${src})
  set(text "")
  foreach(target ${targets})
    get_target_property(directory ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${src} ${directory})
    string(REGEX REPLACE "/.*" "" folder "${folder}")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    if(NOT links)
      set(links "")
    endif()
    # Generator expressions ($<LINK_ONLY:...>) and namespaced imports are not
    # our libraries.
    list(FILTER links INCLUDE REGEX "^[A-Za-z0-9_]+$")
    list(JOIN links " " links)
    string(APPEND text "${target} ${folder} ${links}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zx4_link_graph.txt CONTENT "${text}")
endfunction()

zx4_write_link_graph()
