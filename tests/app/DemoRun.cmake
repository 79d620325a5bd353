# Plays `kestrove --demo` offscreen to its end at a fast pace: the program
# starts again in a private home of its own under TMPDIR, builds its demo
# folder, plays every step and quits with status 0, leaving the settings and
# files of the home it was started from as they were, and nothing of its own.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/home/.config ${OUT}/home/.local/share ${OUT}/runtime ${OUT}/tmp)
file(WRITE ${OUT}/home/.config/marker "mine\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=CFFIXED_USER_HOME HOME=${OUT}/home XDG_CONFIG_HOME=${OUT}/home/.config
    XDG_DATA_HOME=${OUT}/home/.local/share XDG_CACHE_HOME=${OUT}/home/.cache XDG_RUNTIME_DIR=${OUT}/runtime
    TMPDIR=${OUT}/tmp QT_QPA_PLATFORM=offscreen KESTROVE_DEMO_PACE=0.02
    ${KESTROVE} --demo
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 400)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kestrove --demo exited with ${rc}: ${out} ${err}")
endif()
string(REGEX MATCHALL "demo: ([0-9]+) of ([0-9]+)" steps "${err}")
list(LENGTH steps played)
if(played LESS 33 OR NOT err MATCHES "demo: 1 of 33  Kestrove" OR NOT err MATCHES "demo: 33 of 33  That's Kestrove")
  message(FATAL_ERROR "the demo did not play every step (${played}): ${err}")
endif()
# Nothing of the starting home changed: the demo ran in its own.
file(GLOB_RECURSE config RELATIVE ${OUT}/home ${OUT}/home/*)
if(NOT config STREQUAL ".config/marker")
  message(FATAL_ERROR "the demo wrote into the home it was started from: ${config}")
endif()
# Its demo folder and its private home went with it.
file(GLOB left ${OUT}/tmp/*)
if(left)
  message(FATAL_ERROR "the demo's private home was left behind: ${left}")
endif()
message(STATUS "played ${played} steps")
