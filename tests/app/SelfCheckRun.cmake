# Runs `kestrove --e2e` (with KESTROVE_E2E_ONLY=${ONLY} when ONLY is given)
# in a private temporary folder and the tests' own desktop data, and passes
# when the run ends with status 0 and its last line reports no failed check.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/tmp ${OUT}/xdg)
set(only)
if(DEFINED ONLY)
  set(only KESTROVE_E2E_ONLY=${ONLY})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=CFFIXED_USER_HOME --unset=KESTROVE_E2E_ONLY --unset=XDG_CURRENT_DESKTOP
    --unset=QT_QPA_PLATFORMTHEME --unset=QT_STYLE_OVERRIDE --unset=LC_ALL --unset=LANGUAGE
    TMPDIR=${OUT}/tmp XDG_DATA_DIRS=${DESKTOP}/share XDG_CONFIG_DIRS=${OUT}/xdg FONTCONFIG_FILE=${DESKTOP}/fonts.conf
    GIO_USE_VFS=local GSETTINGS_BACKEND=memory LANG=C.UTF-8 TZ=UTC QT_QPA_PLATFORM=offscreen ${only}
    ${KESTROVE} --e2e
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${LIMIT})
string(STRIP "${out}" trimmed)
string(REGEX MATCH "[^\n]*$" last "${trimmed}")
if(NOT rc EQUAL 0 OR NOT last MATCHES "^[0-9]+ passed, 0 failed$")
  message(FATAL_ERROR "kestrove --e2e ended with ${rc}; its output:\n${out}\n${err}")
endif()
message(STATUS "${out}")
