# Runs RoomLayers.cmake on small app/ trees and checks what it finds: each
# case is a header, the hook lines of Rooms.txt and what the run must say.
# Run as: cmake -DCHECK=<RoomLayers.cmake> -DWORK=<scratch folder> -P RoomLayersCheck.cmake

cmake_policy(SET CMP0007 NEW)
set(rooms "Browser pane\nApp shell\n")

# name | header text (Browser/Pane.h) | hook lines of Rooms.txt | "pass" or a text the failure shows
set(cases
  "one line|struct P {\n    static inline std::function<void()> hook@\n}@\n||Browser/Pane.h: hook is a static function hook"
  "over lines|struct P {\n    static inline std::function<void(const QList<int>& a,\n                                     int b)>\n        spread@\n}@\n||Browser/Pane.h: spread is a static function hook"
  "not inline, with a value|struct P {\n    static std::function<int()> made = [] { return 1@ }@\n}@\n||Browser/Pane.h: made is a static function hook"
  "listed|struct P {\n    static inline std::function<void()> hook@\n}@\n|Browser/Pane.h: hook|pass"
  "listed but gone|struct P {\n    std::function<void()> member@\n}@\n|Browser/Pane.h: member|Browser/Pane.h: member is no longer a static function hook"
  "a member of an object|struct P {\n    std::function<void()> member@\n    static int count@\n}@\n||pass"
  "a bag through a static accessor|struct P {\n    struct Hooks {\n        std::function<void()> a@\n        int b = 0@\n    }@\n    static Hooks& hooks()@\n}@\n||Browser/Pane.h: hooks is a static function hook"
  "a bag as a static member|struct Bag {\n    std::function<void()> a@\n}@\nstruct P {\n    static inline Bag bag@\n}@\n||Browser/Pane.h: bag is a static function hook"
  "a bag of a namespace|namespace M {\nstruct Services {\n    std::function<bool(int)> a@\n}@\nServices& services()@\n}\n||Browser/Pane.h: services is a static function hook"
  "a named function type|struct P {\n    using Lister = std::function<void(int)>@\n    static inline Lister lister@\n}@\n||Browser/Pane.h: lister is a static function hook"
  "a listed bag|namespace M {\nstruct Services {\n    std::function<void()> a@\n}@\nServices& services()@\n}\n|Browser/Pane.h: services|pass"
  "a bag made afresh or held by an object|struct P {\n    struct Hooks {\n        std::function<void()> a@\n    }@\n    static Hooks defaults()@\n    Hooks& hooks()@\n    Hooks m_hooks@\n}@\n||pass"
  "a struct of objects|struct Opener@\nstruct Services {\n    Opener* opener = nullptr@\n}@\nServices& services()@\n||pass"
)

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 header)
  list(GET fields 2 listed)
  list(GET fields 3 expected)
  string(REPLACE "@" ";" header "${header}")
  string(MAKE_C_IDENTIFIER "${name}" folder)
  set(app ${WORK}/${folder}/app)
  file(REMOVE_RECURSE ${WORK}/${folder})
  file(WRITE ${app}/Browser/Pane.h "${header}")
  file(WRITE ${app}/App/Main.cpp "#include \"Browser/Pane.h\"\n")
  # A static std::function in a source file is a local of a function, not a hook.
  file(APPEND ${app}/App/Main.cpp "int f() { static std::function<int()> local; return 0; }\n")
  file(WRITE ${app}/Rooms.txt "${rooms}${listed}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DAPP=${app} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "pass")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: the check failed:\n${out}")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "${name}: the check passed; expected \"${expected}\"")
  else()
    string(FIND "${out}" "${expected}" at)
    if(at LESS 0)
      message(SEND_ERROR "${name}: expected \"${expected}\" in:\n${out}")
    endif()
  endif()
endforeach()
