# Shared build settings: warnings, ccache, precompiled Qt headers.
find_program(KESTROVE_CCACHE ccache)
if(KESTROVE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KESTROVE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KESTROVE_CCACHE})
endif()

# Every library and program of ours goes through this: warnings on, and the
# shared precompiled header so Qt's headers are parsed once per target.
function(kestrove_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY)
  if(NOT KESTROVE_NO_PCH)
    target_precompile_headers(${target} PRIVATE
      <QtCore/QByteArray> <QtCore/QString> <QtCore/QUrl> <QtCore/QList> <QtCore/QHash>
      <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QVariant>
      <optional> <vector> <memory> <functional> <string> <mutex> <atomic>)
  endif()
endfunction()

# Sources of a library folder: every .cpp below it (not recursing into the
# sub-libraries named in EXCLUDE).
function(kestrove_sources out dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER files EXCLUDE REGEX "^${dir}/${ex}/")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
