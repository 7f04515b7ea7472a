# Lists the cases of one unit-test program and writes the ctest file that runs them in groups:
# the cases of one suite, up to GROUP_SIZE of them per process. Run after each link of the program.
#
#   cmake -DTEST_EXECUTABLE=... -DCTEST_FILE=... -DGROUP_SIZE=8 -DWORKING_DIR=... -P test_groups.cmake
#
# A process per group instead of per case: a sanitized test program spends a good part of a second
# starting and checking for leaks at its exit, more than most cases take to run. A case whose
# name or suite name holds "Chromium" drives a real browser: such cases are grouped on their own
# and hold the browser lock.
cmake_policy(VERSION 3.25)
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}${errors}")
endif()

# Comments after the names ("# GetParam() = ...") may hold any character: drop them first.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    # A suite line: "Suite." with an optional "  # TypeParam = ..." comment.
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^DISABLED_")
      list(APPEND suites "${suite}")
      set(cases_${suite} "")
    endif()
  elseif(line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(DEFINED suite AND NOT suite MATCHES "^DISABLED_" AND NOT case MATCHES "^DISABLED_")
      list(APPEND cases_${suite} "${case}")
    endif()
  endif()
endforeach()

set(out "")
foreach(suite IN LISTS suites)
  set(browser "")
  set(plain "")
  foreach(case IN LISTS cases_${suite})
    if("${suite}.${case}" MATCHES "Chromium")
      list(APPEND browser "${suite}.${case}")
    else()
      list(APPEND plain "${suite}.${case}")
    endif()
  endforeach()
  list(LENGTH browser browser_count)
  list(LENGTH plain plain_count)
  math(EXPR total "(${plain_count} + ${GROUP_SIZE} - 1) / ${GROUP_SIZE} + (${browser_count} + ${GROUP_SIZE} - 1) / ${GROUP_SIZE}")
  set(index 0)
  foreach(kind plain browser)
    set(members ${${kind}})
    while(members)
      list(LENGTH members left)
      set(take ${GROUP_SIZE})
      if(left LESS take)
        set(take ${left})
      endif()
      list(SUBLIST members 0 ${take} group)
      if(left GREATER take)
        list(SUBLIST members ${take} -1 members)
      else()
        set(members "")
      endif()
      math(EXPR index "${index} + 1")
      # One case a group keeps the case's name, one group the suite's; several groups are numbered.
      if(GROUP_SIZE EQUAL 1)
        set(name "${group}")
      elseif(total EQUAL 1)
        set(name "${suite}")
      else()
        set(name "${suite}#${index}")
      endif()
      list(JOIN group ":" filter)
      string(APPEND out "add_test([=[${name}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${filter}]=])\n")
      string(APPEND out "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKING_DIR}]=]")
      if(kind STREQUAL "browser")
        string(APPEND out " RESOURCE_LOCK browser")
      endif()
      string(APPEND out ")\n")
    endwhile()
  endforeach()
endforeach()
file(WRITE "${CTEST_FILE}" "${out}")
