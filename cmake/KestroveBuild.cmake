# Shared build settings: warnings, ccache, precompiled Qt headers.
find_program(KESTROVE_CCACHE ccache)
if(KESTROVE_CCACHE)
  # Precompiled headers need these sloppiness settings to be cacheable, and
  # paths relative to the source folder let a fresh clone elsewhere (CI) hit
  # the cache of an earlier build.
  set(KESTROVE_LAUNCHER env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${KESTROVE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${KESTROVE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KESTROVE_LAUNCHER})
endif()

# Every library and program of ours goes through this: warnings on, and the
# shared precompiled header so Qt's headers are parsed once per target.
function(kestrove_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY)
  if(NOT KESTROVE_NO_PCH)
    if(KESTROVE_CCACHE)
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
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
