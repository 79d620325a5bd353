# One CTest entry per test suite (all of a suite's tests in one process)
# rather than one per test: starting a test program costs about as much as
# most of its tests, so this makes the test run several times cheaper, while
# a failing entry still names its suite and prints the failing tests.
#
# The suites are read from the program (`--gtest_list_tests`) each time
# CTest starts, so added tests and suites need no new configure.
#   kestrove_test_suites(<target> [TIMEOUT <s>] [ENVIRONMENT <VAR=value>...])
function(kestrove_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  find_program(KESTROVE_DBUS_RUN_SESSION dbus-run-session)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT "
set(program \"$<TARGET_FILE:${target}>\")
if(NOT EXISTS \"\${program}\")
  add_test(${target}_NOT_BUILT \"\${program}\")
  return()
endif()
execute_process(COMMAND \"\${program}\" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE status
  TIMEOUT 60 WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
if(NOT status EQUAL 0)
  add_test(${target}_CANNOT_LIST \"\${program}\" --gtest_list_tests)
  return()
endif()
string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
foreach(line IN LISTS lines)
  # A suite's line is flush left and ends with a period: \"Suite.\".
  # (A second MATCHES would clear CMAKE_MATCH_1: the name is kept first.)
  if(NOT line MATCHES \"^([A-Za-z0-9_/]+)\\\\.\$\")
    continue()
  endif()
  set(suite \"\${CMAKE_MATCH_1}\")
  if(NOT suite MATCHES \"^DISABLED_\")
    set(command \"\${program}\")
    # A suite that plays the desktop portal broadcasts its settings: on the
    # shared session bus every other test program would hear them, so it
    # runs on a bus of its own.
    if(suite MATCHES \"^LiveScheme\$\" AND EXISTS \"${KESTROVE_DBUS_RUN_SESSION}\")
      set(command bash \"${CMAKE_SOURCE_DIR}/tests/common/private-bus.sh\" -- \"\${program}\")
    endif()
    add_test(\"${target}:\${suite}\" \${command} \"--gtest_filter=\${suite}.*\" --gtest_brief=1)
    set_tests_properties(\"${target}:\${suite}\" PROPERTIES TIMEOUT ${arg_TIMEOUT} SKIP_RETURN_CODE 77
      WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\" ENVIRONMENT \"${arg_ENVIRONMENT}\")
    # Suites that serve a stand-in disk service under its well-known name on
    # the shared session bus take turns: two owners of one name can't be.
    if(suite MATCHES \"^(DiskImageMount|DiskImagesWindowTest)\$\")
      set_tests_properties(\"${target}:\${suite}\" PROPERTIES RESOURCE_LOCK session-bus-disk-service)
    endif()
    # The sweeps that choose every menu item in a window, one state after
    # another, take minutes on a machine of two cores.
    if(suite MATCHES \"/EveryCommandActs\$\")
      set_tests_properties(\"${target}:\${suite}\" PROPERTIES TIMEOUT 1500)
    endif()
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
