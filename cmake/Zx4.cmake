# Shared build rules: warnings, sanitizers, and the helpers every subsystem
# folder uses to declare its library and its tests.

add_library(zx4_options INTERFACE)
target_compile_options(zx4_options INTERFACE -Wall -Wextra)
# g++ 12 pairs asio's recycling operator new for coroutine frames with the
# global delete when it inlines a frame's destruction, and warns about a
# mismatch that does not exist.
target_compile_options(zx4_options INTERFACE -Wno-mismatched-new-delete)
if(ZX4_WERROR)
  target_compile_options(zx4_options INTERFACE -Werror)
endif()
if(ZX4_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # AddressSanitizer describes each of the hundreds of thousands of globals it
  # guards with a record of pointers, which a position-independent executable
  # relocates at every start (three million relocations for zx4): about half a
  # second of each test process and of each zx4 a route test starts. At a
  # fixed address they are resolved when linking.
  add_link_options(-fsanitize=address,undefined -no-pie)
elseif(ZX4_SANITIZE STREQUAL "thread")
  # Asio uses standalone fences, which TSan does not model; it still checks
  # every access, so the warning is only noise.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT ZX4_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZX4_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(NOT ZX4_SANITIZE STREQUAL "")
  # Line tables are all a sanitizer report needs; full debug information
  # makes these builds a fifth slower to compile.
  add_compile_options(-g1)
endif()

# The default linker (GNU ld) is kept on purpose. lld 14 copies into its
# unwind search table the empty frame entries g++ 12 writes for the cold part
# of a split function when that part is empty; such an entry starts where the
# next function's cold code starts and hides it, so an exception leaving that
# code aborts the process in _Unwind_Resume (GNU ld drops the empty entries).
# tests/lifecycle/unwind_tables_test.cpp checks the server binary for them.

# zx4_unity(<target>...): with ZX4_UNITY_BUILD, each target compiles its
# sources in batches, each batch as one unit, so the heavy headers (Asio,
# Beast, nlohmann-json, gtest) are parsed and their templates instantiated
# once per batch instead of once per source. A unity batch puts several files'
# anonymous namespaces in one file, which g++ reports as
# -Wsubobject-linkage for types that are only file-local anyway.
function(zx4_unity)
  if(NOT ZX4_UNITY_BUILD)
    return()
  endif()
  foreach(target ${ARGN})
    if(target IN_LIST ZX4_UNITY_APART_TARGETS)
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZX4_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endforeach()
endfunction()

# zx4_add_library(<name> [SOURCES ...] [DEPS ...])
# Declares the library zx4_<name> for one subsystem folder; headers are
# included from src/ as "<subsystem>/<file>.hpp". A folder of headers only
# (no SOURCES) is an interface library.
function(zx4_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT L_SOURCES)
    add_library(zx4_${name} INTERFACE)
    target_include_directories(zx4_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zx4_${name} INTERFACE ${L_DEPS})
    return()
  endif()
  add_library(zx4_${name} STATIC ${L_SOURCES})
  target_include_directories(zx4_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zx4_${name} PUBLIC ${L_DEPS} PRIVATE zx4_options)
  zx4_unity(zx4_${name})
endfunction()

# zx4_test_code(<target>...): the optimised build optimises the code under
# test, not the suites and their support libraries: test code compiles
# unoptimised with line tables only, at less than half the time (a fifth for
# the Beast and OpenSSL test client).
function(zx4_test_code)
  if(ZX4_SANITIZE STREQUAL "" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE -O0 -g1)
    endforeach()
  endif()
endfunction()

# zx4_add_test and the executables that hold the suites.
include(TestGroups)
