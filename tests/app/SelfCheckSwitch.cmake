# Fails when a file of app/ outside the self-check's room names the
# self-check's switch: the switch parser (App/ProgramEntry.cpp) alone reads
# it, and the rest of the program asks Support/RunMode.h how this run differs.
# Run as: cmake -DAPP=<source>/app -P SelfCheckSwitch.cmake

file(GLOB_RECURSE files RELATIVE ${APP} ${APP}/*)
list(SORT files)
set(faults "")
foreach(file IN LISTS files)
  if(file MATCHES "^SelfCheck/" OR file STREQUAL "App/ProgramEntry.cpp")
    continue()
  endif()
  file(STRINGS ${APP}/${file} lines REGEX "--e2e")
  if(lines)
    list(GET lines 0 first)
    string(STRIP "${first}" first)
    list(APPEND faults "${file}: ${first}")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Outside app/SelfCheck and the switch parser, these name \"--e2e\" "
                      "(read Support/RunMode.h instead):\n  ${text}")
endif()
message(STATUS "Only app/SelfCheck and the switch parser name the self-check's switch")
