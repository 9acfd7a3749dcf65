# GoogleTest programs as ctest tests in groups: each group is one run of the program over up to
# GROUP_SIZE consecutive tests of one test suite. Starting a test program costs more than most of
# its tests (it loads GTK, WebKitGTK, OpenCASCADE...), so one start per test spent most of the
# suite's processor time on loading; groups keep each test's own checks and its own time allowance.
#
#   corvela_test_groups(TARGET GROUP_SIZE n TIMEOUT seconds [LABELS label...])
#
# After each build the program lists its tests (--gtest_list_tests) and a ctest file adds one test
# per group: named after the suite, followed by "/1", "/2"... when the suite needs several groups.
# TIMEOUT is each test's allowance; a group gets its tests' allowances added up, at most half an
# hour. A group in which a test was skipped and none failed is reported as skipped. Disabled tests
# stay in ctest's list as disabled ones. One test runs alone with the program's own filter:
# `<program> --gtest_filter=Suite.Test`.
#
# Run as a script (cmake -P) it does the listing: TEST_EXECUTABLE, TEST_WORKING_DIR, GROUP_SIZE,
# TIMEOUT, LABELS and CTEST_FILE are given with -D.

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIR}" TIMEOUT 120
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listing_status)
  if(NOT listing_status EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} could not list its tests (${listing_status}):\n${listing}${listing_errors}")
  endif()

  # The end of gtest's summary when tests were skipped and none failed (a failure's list follows).
  set(skipped_tail "\\[  SKIPPED \\] [0-9]+ tests?, listed below:(\n\\[  SKIPPED \\] [^\n]*)*\n*$")
  set(content "")

  # Adds one ctest test running the tests in the list named `tests_var`.
  function(add_group name tests_var)
    list(LENGTH ${tests_var} count)
    list(JOIN ${tests_var} ":" filter)
    math(EXPR timeout "${TIMEOUT} * ${count}")
    if(timeout GREATER 1800)
      set(timeout 1800)
    endif()
    string(APPEND content
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " TIMEOUT ${timeout} SKIP_REGULAR_EXPRESSION [==[${skipped_tail}]==]")
    if(LABELS)
      string(APPEND content " LABELS [==[${LABELS}]==]")
    endif()
    string(APPEND content ")\n")
    set(content "${content}" PARENT_SCOPE)
  endfunction()

  # Splits a suite's tests into as few groups of at most GROUP_SIZE as it takes, of even sizes.
  function(add_suite suite tests_var)
    list(LENGTH ${tests_var} count)
    if(count EQUAL 0)
      return()
    endif()
    math(EXPR groups "(${count} + ${GROUP_SIZE} - 1) / ${GROUP_SIZE}")
    if(groups EQUAL 1)
      add_group("${suite}" ${tests_var})
    else()
      math(EXPR last "${groups} - 1")
      foreach(index RANGE ${last})
        math(EXPR first "${index} * ${count} / ${groups}")
        math(EXPR length "(${index} + 1) * ${count} / ${groups} - ${first}")
        list(SUBLIST ${tests_var} ${first} ${length} part)
        math(EXPR number "${index} + 1")
        add_group("${suite}/${number}" part)
      endforeach()
    endif()
    set(content "${content}" PARENT_SCOPE)
  endfunction()

  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  set(suite_tests "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*" "" line "${line}")
    if(line MATCHES "^  ([^ ].*)$" AND suite)
      set(test "${suite}.${CMAKE_MATCH_1}")
      if(test MATCHES "(^|\\.|/)DISABLED_")
        string(APPEND content
          "add_test([==[${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${test}]==] --gtest_also_run_disabled_tests)\n"
          "set_tests_properties([==[${test}]==] PROPERTIES DISABLED TRUE)\n")
      else()
        list(APPEND suite_tests "${test}")
      endif()
    elseif(line MATCHES "^([^ ].*)\\.$")
      add_suite("${suite}" suite_tests)
      set(suite "${CMAKE_MATCH_1}")
      set(suite_tests "")
    endif()
  endforeach()
  add_suite("${suite}" suite_tests)
  file(WRITE "${CTEST_FILE}" "${content}")
  return()
endif()

set(CORVELA_TEST_GROUPS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(corvela_test_groups target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "GROUP_SIZE;TIMEOUT" "LABELS")
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${ctest_file}"
    COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "GROUP_SIZE=${arg_GROUP_SIZE}"
            -D "TIMEOUT=${arg_TIMEOUT}"
            -D "LABELS=${arg_LABELS}"
            -D "CTEST_FILE=${ctest_file}"
            -P "${CORVELA_TEST_GROUPS_SCRIPT}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
