# Shared build settings: warnings, ccache, precompiled Qt headers, batched
# compilation.
include(${CMAKE_CURRENT_LIST_DIR}/KestroveUnity.cmake)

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

option(KESTROVE_FULL_DEBUG_INFO "Full debug info (-g) in RelWithDebInfo builds, not only line tables (-g1)" OFF)

# lld links the large test programs several times faster than the default
# linker.
option(KESTROVE_LLD "Link with lld where the compiler can" ON)
if(KESTROVE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld KESTROVE_HAVE_LLD)
  if(KESTROVE_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Each function and datum in a section of its own, so that a program keeps
# only the code it reaches and loads only the shared libraries that code
# calls. Our libraries are static and compiled in batches, so a program that
# uses one function of a batch would otherwise carry the whole batch and
# every library it links: a small command-line tool started 63 libraries
# (12 ms before main) where it needs 27.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(LINKER:--gc-sections LINKER:--as-needed)

# moc reads only our own headers, so a target's moc step need not wait for
# the libraries it links to be built (it runs beside their compilation).
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# The build is free of warnings; KESTROVE_WERROR (on in CI) keeps it so.
# GCC 12 warns of a "maybe uninitialized" std::optional or Qt container that
# its own inlining made up (inside the library's headers, not in our code).
option(KESTROVE_WERROR "Treat warnings as errors" OFF)
set(KESTROVE_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KESTROVE_WARNINGS -Wno-maybe-uninitialized)
endif()
if(KESTROVE_WERROR)
  list(APPEND KESTROVE_WARNINGS -Werror)
endif()

# Every library and program of ours goes through this: warnings on, and the
# shared precompiled header so Qt's headers are parsed once per target.
# A program of one file (a benchmark, the entry) is cheaper without.
function(kestrove_target target)
  target_compile_options(${target} PRIVATE ${KESTROVE_WARNINGS})
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY)
  # Line tables and function names: backtraces and a failing test's stack
  # still name functions and lines, at a fraction of full debug info's
  # compile, link and disk cost. KESTROVE_FULL_DEBUG_INFO keeps full -g
  # (variables for a debugger).
  if(NOT KESTROVE_FULL_DEBUG_INFO)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources source_count)
  if(NOT KESTROVE_NO_PCH AND source_count GREATER 1)
    if(KESTROVE_CCACHE)
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
    target_precompile_headers(${target} PRIVATE
      <QtCore/QByteArray> <QtCore/QString> <QtCore/QUrl> <QtCore/QList> <QtCore/QHash>
      <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QVariant>
      <optional> <vector> <memory> <functional> <string> <mutex> <atomic>)
  endif()
  kestrove_unity(${target})
endfunction()

# Targets that use widgets also precompile the widget headers most of their
# files include.
function(kestrove_widgets_pch target)
  if(NOT KESTROVE_NO_PCH)
    target_precompile_headers(${target} PRIVATE
      <QtCore/QPointer> <QtCore/QTimer> <QtCore/QThreadPool> <QtGui/QAction> <QtGui/QPainter>
      <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QBoxLayout>
      <QtWidgets/QMenu> <QtWidgets/QPushButton> <QtWidgets/QLineEdit>)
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

# Each library sees only its own folder and the folders of the layers below
# it (Rooms.txt at the top of the tree), so that an include of a higher layer
# does not compile: its include folder in the build tree holds a link to each
# of those folders and nothing else, and stands in for the source root.
#   kestrove_room_includes(<target> <folder of its layer> [PRIVATE])
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Rooms.txt)
function(kestrove_room_includes target folder)
  cmake_parse_arguments(ARG "PRIVATE" "" "" ${ARGN})
  file(STRINGS ${CMAKE_SOURCE_DIR}/Rooms.txt lines)
  set(layers "")
  set(rooms "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^layers: *(.*)$")
      string(REGEX REPLACE " +" ";" layers "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([A-Za-z]+) +([a-z]+)$")
      list(APPEND rooms "${CMAKE_MATCH_1}")
      set(layer_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT DEFINED layer_${folder})
    message(FATAL_ERROR "Rooms.txt names no layer for ${folder}")
  endif()
  list(FIND layers ${layer_${folder}} own)
  set(dir ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${dir})
  set(allowed "")
  foreach(room IN LISTS rooms)
    list(FIND layers ${layer_${room}} level)
    if(NOT level GREATER own)
      list(APPEND allowed ${room})
      file(RELATIVE_PATH original ${dir} ${CMAKE_SOURCE_DIR}/${room})
      file(CREATE_LINK ${original} ${dir}/${room} SYMBOLIC)
    endif()
  endforeach()
  # A link of an earlier layout goes (the link, never what it points at).
  file(GLOB present RELATIVE ${dir} LIST_DIRECTORIES true ${dir}/*)
  foreach(entry IN LISTS present)
    if(NOT entry IN_LIST allowed)
      file(REMOVE ${dir}/${entry})
    endif()
  endforeach()
  if(ARG_PRIVATE)
    target_include_directories(${target} PRIVATE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()
