# Test suites and the executables that hold them.
#
# The suites of one folder that run under the same conditions (concurrency
# group, the fixed server port, optimisation, the same standalone libraries)
# compile into one executable, so a unity batch parses gtest, Asio and the
# engine once for several suites instead of once per suite. Discovery still
# gives every test case a ctest entry and a process of its own;
# TestLabels.cmake gives each test the label of the suite its source belongs
# to.
#
# ZX4_TEST_PROCESS_PER_SUITE (the sanitizer passes of scripts/test) gives each
# gtest suite one ctest entry and one process instead (SuiteProcesses.cmake):
# a sanitizer process takes 0.3-0.6 s to start and to leave, which over a
# thousand cases is minutes of a pass. Every case still makes its own HOME and
# log file, and from the second case on gets a fresh network namespace
# (support/private_network.hpp).
option(ZX4_TEST_PROCESS_PER_SUITE "Run the cases of each gtest suite in one process, one ctest entry per suite" OFF)

# Each suite stays a target of its own name (an empty object library that
# builds its executable), so `--target <suite>`, add_dependencies and
# target_compile_definitions on a suite keep working; what they add reaches
# the executable at the end of the folder.
set(ZX4_SUITE_STUB ${CMAKE_BINARY_DIR}/zx4_suite_stub.cpp)
file(CONFIGURE OUTPUT ${ZX4_SUITE_STUB}
  CONTENT "// The suite's tests live in its folder's test executable.\n")

# zx4_add_test(<suite> LABEL <subsystem> SOURCES ... [LIBS ...] [CONCURRENCY] [SERIAL] [ALONE]
#              [COST <seconds>])
# CONCURRENCY puts the suite in the group that CI also runs under
# ThreadSanitizer; every other suite runs under AddressSanitizer+UBSan.
# SERIAL keeps suites that bind the fixed server port from running together.
# ALONE gives the suite an executable of its own (for suites that replace
# process-wide functions such as operator new).
# COST marks a suite with a test that runs for a long time: ctest starts the
# tests of its executable first, so that test does not start last and run on
# alone at the end of a pass.
function(zx4_add_test suite)
  cmake_parse_arguments(T "CONCURRENCY;SERIAL;ALONE" "LABEL;COST" "SOURCES;LIBS" ${ARGN})
  # Thread-heavy suites get "<label>_concurrency", so `ctest -L <label>`
  # still selects them and `ctest -L concurrency` / `-LE concurrency` split
  # the sanitizer passes.
  if(T_CONCURRENCY)
    set(label ${T_LABEL}_concurrency)
    set_property(GLOBAL APPEND PROPERTY ZX4_CONCURRENCY_TESTS ${suite})
  else()
    set(label ${T_LABEL})
    set_property(GLOBAL APPEND PROPERTY ZX4_OTHER_TESTS ${suite})
  endif()
  # The render suites keep the build's flags, since their kernels are inlined
  # into the test code and must be checked as the product runs them.
  set(optimised OFF)
  if(T_LABEL STREQUAL "render")
    set(optimised ON)
  endif()
  if(T_ALONE)
    set(group ${suite})
  else()
    zx4_test_group_name(group "${T_CONCURRENCY}" "${T_SERIAL}" ${optimised} "${T_LIBS}")
  endif()
  if(NOT TARGET ${group})
    zx4_create_test_group(${group} ${optimised} "${T_SERIAL}")
  endif()
  target_sources(${group} PRIVATE ${T_SOURCES})
  target_link_libraries(${group} PRIVATE ${T_LIBS})
  set_property(TARGET ${group} APPEND PROPERTY ZX4_LABELS ${label})
  if(T_COST)
    set_property(TARGET ${group} APPEND PROPERTY ZX4_COSTS ${T_COST})
  endif()
  foreach(source ${T_SOURCES})
    zx4_source_key(key ${source})
    set_property(TARGET ${group} APPEND PROPERTY ZX4_SOURCE_LABELS "${key}=${label}")
  endforeach()
  if(NOT T_ALONE)
    add_library(${suite} OBJECT ${ZX4_SUITE_STUB})
    add_dependencies(${suite} ${group})
    set_property(TARGET ${group} APPEND PROPERTY ZX4_SUITES ${suite})
  endif()
endfunction()

# <folder>[_serial][_concurrency][_render][_<standalone library>]_suites
function(zx4_test_group_name out concurrency serial optimised libraries)
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(serial)
    string(APPEND name _serial)
  endif()
  if(concurrency)
    string(APPEND name _concurrency)
  endif()
  if(optimised)
    string(APPEND name _render)
  endif()
  # A standalone library builds product sources a second time; linked beside
  # the library it stands in for, the same symbols would meet.
  foreach(library ${libraries})
    if(library MATCHES "^zx4_(.*)_standalone$")
      string(APPEND name _${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${name}_suites PARENT_SCOPE)
endfunction()

# "<folder>/<file>": how a test's source is named in gtest's listing.
function(zx4_source_key out source)
  get_filename_component(path ${source} ABSOLUTE)
  get_filename_component(file ${path} NAME)
  get_filename_component(folder ${path} DIRECTORY)
  get_filename_component(folder ${folder} NAME)
  set(${out} ${folder}/${file} PARENT_SCOPE)
endfunction()

function(zx4_create_test_group group optimised serial)
  add_executable(${group})
  target_include_directories(${group} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${group} PRIVATE GTest::gtest_main GTest::gmock zx4_options)
  zx4_unity(${group})
  if(NOT optimised)
    zx4_test_code(${group})
  endif()
  set_property(TARGET ${group} PROPERTY ZX4_SERIAL "${serial}")
  # A deferred call reads its variables when it runs, so the name goes in now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL zx4_discover_test_group [[${group}]])")
endfunction()

# At the end of the folder: what the folder added to each suite's target
# moves to its executable, then the executable's tests are discovered.
function(zx4_discover_test_group group)
  get_target_property(suites ${group} ZX4_SUITES)
  if(suites)
    foreach(suite ${suites})
      zx4_move_suite_settings(${suite} ${group})
    endforeach()
  endif()
  get_target_property(labels ${group} ZX4_LABELS)
  list(REMOVE_DUPLICATES labels)
  list(LENGTH labels count)
  set(properties ENVIRONMENT "ZX4_LOG_FILE=/dev/null")
  get_target_property(costs ${group} ZX4_COSTS)
  if(costs)
    list(SORT costs COMPARE NATURAL ORDER DESCENDING)
    list(GET costs 0 cost)
    list(APPEND properties COST ${cost})
  endif()
  get_target_property(serial ${group} ZX4_SERIAL)
  if(serial)
    list(APPEND properties RESOURCE_LOCK zx4_port_8080)
  endif()
  if(ZX4_TEST_PROCESS_PER_SUITE)
    zx4_add_suite_processes(${group} "${properties}")
    return()
  endif()
  # ctest adds labels to those a test has, so a mixed executable's tests get
  # theirs from TestLabels.cmake alone. (One label per discovery anyway: the
  # discovered tests receive their properties through a flattened list,
  # which cannot carry a list of labels.)
  if(count EQUAL 1)
    list(APPEND properties LABELS ${labels})
  endif()
  gtest_discover_tests(${group} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
  if(count GREATER 1)
    zx4_label_tests_by_source(${group})
  endif()
endfunction()

function(zx4_move_suite_settings suite group)
  foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES)
    get_target_property(values ${suite} ${property})
    if(values)
      set_property(TARGET ${group} APPEND PROPERTY ${property} ${values})
    endif()
  endforeach()
  get_target_property(dependencies ${suite} MANUALLY_ADDED_DEPENDENCIES)
  if(dependencies)
    list(REMOVE_ITEM dependencies ${group})
  endif()
  if(dependencies)
    add_dependencies(${group} ${dependencies})
  endif()
endfunction()

# One ctest entry per gtest suite, written when ctest reads the folder's
# tests (SuiteProcesses.cmake). `properties` holds the properties every entry
# of the executable gets; the labels come from each suite's source files.
function(zx4_add_suite_processes group properties)
  get_target_property(source_labels ${group} ZX4_SOURCE_LABELS)
  set(text "")
  foreach(property ${properties})
    string(APPEND text " [==[${property}]==]")
  endforeach()
  set(prefix ${CMAKE_CURRENT_BINARY_DIR}/${group})
  set(include_file ${prefix}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(ZX4_SUITES_INCLUDE \"\${CMAKE_CURRENT_LIST_FILE}\")
set(ZX4_TEST_GROUP [==[${group}]==])
set(ZX4_TEST_EXECUTABLE [==[$<TARGET_FILE:${group}>]==])
set(ZX4_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(ZX4_SUITES_FILE [==[${prefix}_suites.cmake]==])
set(ZX4_SOURCE_LABELS [==[${source_labels}]==])
set(ZX4_TEST_PROPERTIES [===[${text}]===])
include([==[${PROJECT_SOURCE_DIR}/cmake/SuiteProcesses.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# After gtest's discovery of a mixed executable, TestLabels.cmake labels each
# test by the suite its source file belongs to (gtest lists each test's file).
function(zx4_label_tests_by_source group)
  get_target_property(source_labels ${group} ZX4_SOURCE_LABELS)
  set(prefix ${CMAKE_CURRENT_BINARY_DIR}/${group})
  set(include_file ${prefix}_labels_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(ZX4_LABELS_INCLUDE \"\${CMAKE_CURRENT_LIST_FILE}\")
set(ZX4_TEST_EXECUTABLE [==[$<TARGET_FILE:${group}>]==])
set(ZX4_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(ZX4_CTEST_FILE [==[${prefix}[1]_tests.cmake]==])
set(ZX4_LABELS_FILE [==[${prefix}_labels.cmake]==])
set(ZX4_SOURCE_LABELS [==[${source_labels}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/TestLabels.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Aggregate targets so a sanitizer build compiles only the suites it runs.
function(zx4_finish_test_groups)
  get_property(concurrency GLOBAL PROPERTY ZX4_CONCURRENCY_TESTS)
  get_property(other GLOBAL PROPERTY ZX4_OTHER_TESTS)
  add_custom_target(concurrency_tests)
  add_custom_target(other_tests)
  if(concurrency)
    add_dependencies(concurrency_tests ${concurrency})
  endif()
  if(other)
    add_dependencies(other_tests ${other})
  endif()
endfunction()
