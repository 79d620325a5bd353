# Writes ${OUT}: one entry per check the self-check's sources make with a
# label of their own, `check(QStringLiteral("…"), holds)` (the literal may be
# written in parts, "…" "…") or
# `check(u"…"_s, holds)`, and per fixed beginning of a label that goes on
# with a figure, for the run to say which of them never printed. An entry is
# the label's literal and whether it is only the label's beginning. A check
# whose condition is the word `false` only reports a failed step and isn't
# counted.
set(labels)
set(beginnings)
foreach(source IN LISTS SOURCES)
  file(READ ${source} text)
  # Semicolons would split CMake's lists: they are held as a mark meanwhile.
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REGEX MATCHALL "check\\([ \t\r\n]*QStringLiteral\\([ \t\r\n]*\"[^\"]*\"([ \t\r\n]*\"[^\"]*\")*[ \t\r\n]*\\)[ \t\r\n]*,[ \t\r\n]*[a-zA-Z_!(*]+"
    calls "${text}")
  foreach(call IN LISTS calls)
    if(call MATCHES ",[ \t\r\n]*false$")
      continue()
    endif()
    string(REGEX REPLACE "^check\\([ \t\r\n]*QStringLiteral\\([ \t\r\n]*(\"[^\"]*\"([ \t\r\n]*\"[^\"]*\")*).*$" "\\1" label "${call}")
    list(APPEND labels "${label}")
  endforeach()
  # The same with the label written as a literal of the `_s` suffix.
  string(REGEX MATCHALL "check\\([ \t\r\n]*u\"[^\"]*\"_s[ \t\r\n]*,[ \t\r\n]*[a-zA-Z_!(*]+" calls "${text}")
  foreach(call IN LISTS calls)
    if(call MATCHES ",[ \t\r\n]*false$")
      continue()
    endif()
    string(REGEX REPLACE "^check\\([ \t\r\n]*u(\"[^\"]*\")_s.*$" "\\1" label "${call}")
    list(APPEND labels "${label}")
  endforeach()
  # A label that goes on with a figure or a list, `check(QStringLiteral("…")
  # + …, holds)`: its fixed beginning.
  string(REGEX MATCHALL "check\\([ \t\r\n]*QStringLiteral\\([ \t\r\n]*\"[^\"]*\"([ \t\r\n]*\"[^\"]*\")*[ \t\r\n]*\\)[ \t\r\n]*\\+"
    calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^check\\([ \t\r\n]*QStringLiteral\\([ \t\r\n]*(\"[^\"]*\"([ \t\r\n]*\"[^\"]*\")*).*$" "\\1" label "${call}")
    list(APPEND beginnings "${label}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES labels)
list(SORT labels)
list(REMOVE_DUPLICATES beginnings)
list(SORT beginnings)
set(body "// Made by CheckLabels.cmake from the self-check's sources.\n")
foreach(label IN LISTS labels)
  string(REPLACE "@SEMICOLON@" ";" label "${label}")
  string(APPEND body "{QStringLiteral(${label}), false},\n")
endforeach()
foreach(label IN LISTS beginnings)
  string(REPLACE "@SEMICOLON@" ";" label "${label}")
  string(APPEND body "{QStringLiteral(${label}), true},\n")
endforeach()
set(old)
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL body)
  file(WRITE ${OUT} "${body}")
endif()
