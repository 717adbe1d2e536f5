# Runs when ctest reads the tests of an executable that holds suites of
# several labels (see TestGroups.cmake): each test gets the label of the
# suite its source file belongs to. gtest lists every test with its file;
# the ctest entries come from gtest's discovery, read back from its file.

include(${CMAKE_CURRENT_LIST_DIR}/GtestListing.cmake)

function(zx4_write_test_labels)
  zx4_read_source_labels()
  zx4_gtest_listing(json ${ZX4_LABELS_FILE})
  # zx4_label_of_<suite>.<test> for every test gtest lists.
  string(JSON suite_count LENGTH "${json}" testsuites)
  set(suite_index 0)
  while(suite_index LESS suite_count)
    string(JSON suite GET "${json}" testsuites ${suite_index} name)
    string(JSON test_count LENGTH "${json}" testsuites ${suite_index} testsuite)
    set(test_index 0)
    while(test_index LESS test_count)
      string(JSON test GET "${json}" testsuites ${suite_index} testsuite ${test_index} name)
      zx4_case_label(label "${json}" ${suite_index} ${test_index})
      set("zx4_label_of_${suite}.${test}" "${label}")
      math(EXPR test_index "${test_index} + 1")
    endwhile()
    math(EXPR suite_index "${suite_index} + 1")
  endwhile()
  file(STRINGS ${ZX4_CTEST_FILE} lines REGEX "^add_test\\(")
  set(script "")
  foreach(line ${lines})
    if(NOT line MATCHES "^add_test\\(\\[=*\\[(.*)\\]=*\\]  .*--gtest_filter=([^]]*)\\]")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(label "${zx4_label_of_${CMAKE_MATCH_2}}")
    if(label STREQUAL "")
      message(WARNING "${name}: its source is not one of ${ZX4_TEST_EXECUTABLE}'s suites; it has no label")
      continue()
    endif()
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${label})\n")
  endforeach()
  file(WRITE ${ZX4_LABELS_FILE} "${script}")
endfunction()

if(NOT EXISTS "${ZX4_TEST_EXECUTABLE}" OR NOT EXISTS "${ZX4_CTEST_FILE}")
  return()
endif()
if(NOT EXISTS "${ZX4_LABELS_FILE}" OR
   NOT "${ZX4_LABELS_FILE}" IS_NEWER_THAN "${ZX4_CTEST_FILE}" OR
   NOT "${ZX4_LABELS_FILE}" IS_NEWER_THAN "${ZX4_LABELS_INCLUDE}" OR
   NOT "${ZX4_LABELS_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  zx4_write_test_labels()
endif()
include("${ZX4_LABELS_FILE}")
