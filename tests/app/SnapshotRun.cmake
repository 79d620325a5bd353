# Runs `kestrove --snapshot` in a private home and checks that it drew a
# PNG of a real window.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/home ${OUT}/runtime)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env HOME=${OUT}/home XDG_CONFIG_HOME=${OUT}/home/.config
    XDG_DATA_HOME=${OUT}/home/.local/share XDG_CACHE_HOME=${OUT}/home/.cache XDG_RUNTIME_DIR=${OUT}/runtime
    QT_QPA_PLATFORM=offscreen
    ${KESTROVE} --snapshot ${OUT}/window.png --actions go:/usr/share,select:3,size:900x600 --scale 1
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 45)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kestrove exited with ${rc}: ${out} ${err}")
endif()
if(NOT EXISTS ${OUT}/window.png)
  message(FATAL_ERROR "no picture was written: ${out} ${err}")
endif()
file(READ ${OUT}/window.png magic LIMIT 8 HEX)
if(NOT magic STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "not a PNG: ${magic}")
endif()
if(NOT err MATCHES "snapshot written to ${OUT}/window.png")
  message(FATAL_ERROR "no log line: ${err}")
endif()
