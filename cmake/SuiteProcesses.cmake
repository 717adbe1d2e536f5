# Runs when ctest reads the tests of a test executable in a build that runs
# the cases of each gtest suite in one process (ZX4_TEST_PROCESS_PER_SUITE,
# see TestGroups.cmake): one ctest entry "<suite>.*" per suite, labelled by
# the suites its cases' source files belong to. gtest names every case that
# fails in the entry's output.

include(${CMAKE_CURRENT_LIST_DIR}/GtestListing.cmake)

# The labels of the cases of suite number `index` in gtest's listing.
function(zx4_suite_labels out json index)
  set(labels "")
  string(JSON test_count LENGTH "${json}" testsuites ${index} testsuite)
  set(test_index 0)
  while(test_index LESS test_count)
    zx4_case_label(label "${json}" ${index} ${test_index})
    list(APPEND labels "${label}")
    math(EXPR test_index "${test_index} + 1")
  endwhile()
  list(REMOVE_DUPLICATES labels)
  list(REMOVE_ITEM labels "")
  set(${out} "${labels}" PARENT_SCOPE)
endfunction()

function(zx4_write_suite_tests)
  zx4_read_source_labels()
  zx4_gtest_listing(json ${ZX4_SUITES_FILE})
  string(JSON suite_count LENGTH "${json}" testsuites)
  set(script "")
  set(suite_index 0)
  while(suite_index LESS suite_count)
    string(JSON suite GET "${json}" testsuites ${suite_index} name)
    zx4_suite_labels(labels "${json}" ${suite_index})
    set(name "${suite}.*")
    string(APPEND script "add_test([==[${name}]==] [==[${ZX4_TEST_EXECUTABLE}]==] [==[--gtest_filter=${name}]==])\n")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES "
      "WORKING_DIRECTORY [==[${ZX4_WORKING_DIRECTORY}]==] ${ZX4_TEST_PROPERTIES}")
    if(labels)
      string(APPEND script " LABELS [==[${labels}]==]")
    else()
      message(WARNING "${name}: no case's source is one of ${ZX4_TEST_EXECUTABLE}'s suites; it has no label")
    endif()
    string(APPEND script ")\n")
    math(EXPR suite_index "${suite_index} + 1")
  endwhile()
  file(WRITE ${ZX4_SUITES_FILE} "${script}")
endfunction()

if(NOT EXISTS "${ZX4_TEST_EXECUTABLE}")
  add_test(${ZX4_TEST_GROUP}_NOT_BUILT ${ZX4_TEST_GROUP}_NOT_BUILT)
  return()
endif()
if(NOT EXISTS "${ZX4_SUITES_FILE}" OR
   NOT "${ZX4_SUITES_FILE}" IS_NEWER_THAN "${ZX4_TEST_EXECUTABLE}" OR
   NOT "${ZX4_SUITES_FILE}" IS_NEWER_THAN "${ZX4_SUITES_INCLUDE}" OR
   NOT "${ZX4_SUITES_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  zx4_write_suite_tests()
endif()
include("${ZX4_SUITES_FILE}")
