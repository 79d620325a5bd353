# Fails when one of PROGRAMS (:-separated) links a library that only a
# module may load (FORBIDDEN, a regular expression on ldd's output).
string(REPLACE ":" ";" programs "${PROGRAMS}")
foreach(program ${programs})
  execute_process(COMMAND ldd ${program} OUTPUT_VARIABLE linked RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "ldd could not read ${program}")
  endif()
  string(REGEX MATCHALL "[^\n]*(${FORBIDDEN})[^\n]*" found "${linked}")
  if(found)
    message(FATAL_ERROR "${program} links what only a module may load:\n${found}")
  endif()
endforeach()
