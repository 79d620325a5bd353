# Runs `kestrove --e2e` (with KESTROVE_E2E_ONLY=${ONLY} when ONLY is given)
# in a private temporary folder and the tests' own desktop data, with the
# program's own desktop entries from ${APPS} as an installed program has
# them, and passes when the run ends with status 0 and its last line reports
# no failed check.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/tmp ${OUT}/xdg ${OUT}/share/applications)
file(GLOB entries ${APPS}/*.desktop)
file(COPY ${entries} DESTINATION ${OUT}/share/applications)
# The entries' MIME types are indexed as a package's install does it, and
# they name the program by its name alone, found on the PATH.
find_program(update_desktop_database update-desktop-database REQUIRED)
execute_process(COMMAND ${update_desktop_database} ${OUT}/share/applications)
get_filename_component(bin ${KESTROVE} DIRECTORY)
# PLATFORM: the Qt platform to run on (offscreen unless given).
if(NOT DEFINED PLATFORM)
  set(PLATFORM offscreen)
endif()
set(only)
if(DEFINED ONLY)
  set(only KESTROVE_E2E_ONLY=${ONLY})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=CFFIXED_USER_HOME --unset=KESTROVE_E2E_ONLY --unset=XDG_CURRENT_DESKTOP
    --unset=QT_QPA_PLATFORMTHEME --unset=QT_STYLE_OVERRIDE --unset=LC_ALL --unset=LANGUAGE
    "PATH=${bin}:$ENV{PATH}" TMPDIR=${OUT}/tmp XDG_DATA_DIRS=${OUT}/share:${DESKTOP}/share XDG_CONFIG_DIRS=${OUT}/xdg FONTCONFIG_FILE=${DESKTOP}/fonts.conf
    GIO_USE_VFS=local GSETTINGS_BACKEND=memory LANG=C.UTF-8 TZ=UTC QT_QPA_PLATFORM=${PLATFORM} ${only}
    ${KESTROVE} --e2e
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${LIMIT})
string(STRIP "${out}" trimmed)
string(REGEX MATCH "[^\n]*$" last "${trimmed}")
string(REPLACE ";" "\\;" escaped "${out}")
string(REPLACE "\n" ";" lines "${escaped}")
if(NOT rc EQUAL 0 OR NOT last MATCHES "^[0-9]+ passed, 0 failed$")
  # What went wrong comes first, so that a log cut short still shows it.
  set(wrong)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^PASS  " AND NOT line STREQUAL "")
      string(APPEND wrong "${line}\n")
    endif()
  endforeach()
  message(FATAL_ERROR "kestrove --e2e ended with ${rc}; what didn't pass:\n${wrong}\n"
    "its standard error:\n${err}\nits whole output:\n${out}")
endif()
# A check may be skipped only for one of the gaps listed beside the runner.
file(STRINGS ${GAPS} gaps REGEX "^[^#]")
set(unexplained)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^SKIP  ")
    continue()
  endif()
  set(known FALSE)
  foreach(gap IN LISTS gaps)
    string(FIND "${line}" ": ${gap}" at)
    if(NOT at EQUAL -1)
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    string(APPEND unexplained "${line}\n")
  endif()
endforeach()
if(unexplained)
  message(FATAL_ERROR "kestrove --e2e skipped checks for reasons that aren't gaps of the platform:\n${unexplained}\n${out}")
endif()
message(STATUS "${out}")
