# Writes ${OUT}: one C++ string literal per check the self-check's sources
# make with a label of their own, `check(QStringLiteral("…"), holds)`, for
# the run to say which of them never printed. A check whose condition is the
# word `false` only reports a failed step and isn't counted.
set(labels)
foreach(source IN LISTS SOURCES)
  file(READ ${source} text)
  # Semicolons would split CMake's lists: they are held as a mark meanwhile.
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REGEX MATCHALL "check\\([ \t\r\n]*QStringLiteral\\([ \t\r\n]*\"[^\"]*\"[ \t\r\n]*\\)[ \t\r\n]*,[ \t\r\n]*[a-zA-Z_!(*]+"
    calls "${text}")
  foreach(call IN LISTS calls)
    if(call MATCHES ",[ \t\r\n]*false$")
      continue()
    endif()
    string(REGEX REPLACE "^check\\([ \t\r\n]*QStringLiteral\\([ \t\r\n]*(\"[^\"]*\").*$" "\\1" label "${call}")
    list(APPEND labels "${label}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES labels)
list(SORT labels)
set(body "// Made by CheckLabels.cmake from the self-check's sources.\n")
foreach(label IN LISTS labels)
  string(REPLACE "@SEMICOLON@" ";" label "${label}")
  string(APPEND body "QStringLiteral(${label}),\n")
endforeach()
set(old)
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL body)
  file(WRITE ${OUT} "${body}")
endif()
