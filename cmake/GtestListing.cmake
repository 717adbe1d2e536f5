# Shared by the scripts ctest runs when it reads a test executable's tests
# (TestLabels.cmake, SuiteProcesses.cmake): gtest's listing of the tests with
# their source files, and the label of the suite each source belongs to.

# gtest's JSON listing of ZX4_TEST_EXECUTABLE's tests; `scratch` names the
# file it is written to and read back from.
function(zx4_gtest_listing out_json scratch)
  set(listing ${scratch}.json)
  execute_process(COMMAND ${ZX4_TEST_EXECUTABLE} --gtest_list_tests --gtest_output=json:${listing}
    WORKING_DIRECTORY ${ZX4_WORKING_DIRECTORY} OUTPUT_QUIET TIMEOUT 60 RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS ${listing})
    message(FATAL_ERROR "${ZX4_TEST_EXECUTABLE} could not list its tests (${result})")
  endif()
  file(READ ${listing} json)
  file(REMOVE ${listing})
  set(${out_json} "${json}" PARENT_SCOPE)
endfunction()

# zx4_label_for_<folder>/<file> for each "<folder>/<file>=<label>" of
# ZX4_SOURCE_LABELS, in the caller's scope.
macro(zx4_read_source_labels)
  foreach(entry ${ZX4_SOURCE_LABELS})
    string(REGEX MATCH "^([^=]*)=(.*)$" matched "${entry}")
    set("zx4_label_for_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endforeach()
endmacro()

# The label of case `case_index` of suite `suite_index` in the listing: that
# of the suite its source file belongs to (after zx4_read_source_labels).
function(zx4_case_label out json suite_index case_index)
  string(JSON file GET "${json}" testsuites ${suite_index} testsuite ${case_index} file)
  get_filename_component(file_name "${file}" NAME)
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(folder "${folder}" NAME)
  set(${out} "${zx4_label_for_${folder}/${file_name}}" PARENT_SCOPE)
endfunction()
