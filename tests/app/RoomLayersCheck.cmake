# Runs RoomLayers.cmake on small app/ trees and checks what it finds: each
# case is a header, the hook lines of Rooms.txt and what the run must say.
# Run as: cmake -DCHECK=<RoomLayers.cmake> -DWORK=<scratch folder> -P RoomLayersCheck.cmake

cmake_policy(SET CMP0007 NEW)

# Runs the check on `tree` (with more -D arguments after it) and fails the
# case `name` unless it ends as `expected` says: "pass", or failing with the
# text given (the output's lines joined by blanks).
function(expectCheck name expected tree)
  execute_process(COMMAND ${CMAKE_COMMAND} -DAPP=${tree} ${ARGN} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "pass")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: the check failed:\n${out}")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "${name}: the check passed; expected \"${expected}\"")
  else()
    string(REPLACE "\n" " " flat "${out}")
    string(REGEX REPLACE "  +" " " flat "${flat}")
    string(FIND "${flat}" "${expected}" at)
    if(at LESS 0)
      message(SEND_ERROR "${name}: expected \"${expected}\" in:\n${out}")
    endif()
  endif()
endfunction()

# Writes files "path>included header" (comma-separated) into `tree`, each
# including its header, and a Rooms.txt of the lines given (comma-separated).
function(writeTree tree files lines)
  string(REPLACE "," ";" files "${files}")
  foreach(entry IN LISTS files)
    string(REGEX REPLACE ">.*" "" path "${entry}")
    string(REGEX REPLACE ".*>" "" included "${entry}")
    file(APPEND ${tree}/${path} "#include \"${included}\"\n")
  endforeach()
  string(REPLACE "," "\n" lines "${lines}")
  file(WRITE ${tree}/Rooms.txt "${lines}\n")
endfunction()
set(rooms "Browser pane\nApp shell\n")

# name | header text (Browser/Pane.h) | hook lines of Rooms.txt | "pass" or a text the failure shows
#      | the text of its source file (Browser/Pane.cpp; none when left out)
#      | the text of another header (Browser/Other.h; none when left out)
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
  "inline in a namespace|namespace M {\ninline std::function<void(const QList<int>&)> hook@\n}\n||Browser/Pane.h: hook is a static function hook"
  "inline in a namespace, indented and named|namespace M {\n    using Opener = std::function<void()>@\n    inline Opener opener@\n}\n||Browser/Pane.h: opener is a static function hook"
  "extern in a namespace|namespace M {\nextern std::function<bool()> probe@\n}\n||Browser/Pane.h: probe is a static function hook"
  "a bag inline in a namespace|namespace M {\nstruct Hooks {\n    std::function<void()> a@\n}@\ninline Hooks hooks@\n}\n||Browser/Pane.h: hooks is a static function hook"
  "an inline function handing out a function|namespace M {\ninline std::function<void()> make() { return {}@ }\ninline const int limit = 3@\n}\n||pass"
  "a static of the source set through the header|struct P {\n    using Runner = std::function<int()>@\n    static Runner setRunner(Runner runner)@\n}@\n||Browser/Pane.h: setRunner is a static function hook|namespace {\nP::Runner& runner() {\n    static P::Runner held@\n    return held@\n}\n}\n"
  "a static of the source handed out by reference|namespace M {\nstd::function<QString(const QUrl&)>& reader()@\n}\n||Browser/Pane.h: reader is a static function hook|std::function<QString(const QUrl&)>& M::reader() {\n    static std::function<QString(const QUrl&)> held@\n    return held@\n}\n"
  "a static bag of the source set through the header|namespace M {\nstruct Lookup {\n    std::function<int(int)> find@\n}@\nvoid setLookup(Lookup lookup)@\n}\n||Browser/Pane.h: setLookup is a static function hook|namespace {\nM::Lookup& installed() {\n    static M::Lookup lookup@\n    return lookup@\n}\n}\n"
  "a container of the file set through the header|namespace M {\nvoid setWatchers(QList<std::function<void()>> watchers)@\n}\n||Browser/Pane.h: setWatchers is a static function hook|static QList<std::function<void()>> all@\n"
  "a listed static of the source|struct P {\n    using Runner = std::function<int()>@\n    static Runner setRunner(Runner runner)@\n}@\n|Browser/Pane.h: setRunner|pass|static P::Runner held@\n"
  "a queue of the source no one replaces|namespace M {\nvoid fetch(std::function<void()> done)@\n}\n||pass|namespace {\nstd::deque<std::function<void()>>& queue() {\n    static std::deque<std::function<void()>> starts@\n    return starts@\n}\n}\n"
  "an object's setter and a read-only default|struct P {\n    void setDone(std::function<void()> done)@\n    static const std::function<void()>& none()@\n    std::function<void()> m_done@\n}@\n||pass|const std::function<void()>& P::none() {\n    static const std::function<void()> nothing@\n    return nothing@\n}\nvoid P::setDone(std::function<void()> done) { m_done = done@ }\n"
  "a setter keeping the function elsewhere|namespace M {\nvoid setHandler(std::function<void()> handler)@\n}\n||pass|void M::setHandler(std::function<void()> handler) { Registry::shared().handler = handler@ }\n"
  "an interface named as another class's nested bag|namespace M {\nclass Services {\npublic:\n    virtual void show(int kind,\n                      std::function<void(int)> done) = 0@\n}@\nvoid setServices(Services* services)@\n}\n||pass|static M::Services* standIn@\nvoid M::setServices(M::Services* services) { standIn = services@ }\n|class Inspector {\n    struct Services {\n        std::function<void()> thumbnail@\n    }@\n    Services m_services@\n}@\n"
)

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 header)
  list(GET fields 2 listed)
  list(GET fields 3 expected)
  set(source "")
  list(LENGTH fields count)
  if(count GREATER 4)
    list(GET fields 4 source)
  endif()
  set(other "")
  if(count GREATER 5)
    list(GET fields 5 other)
  endif()
  string(REPLACE "@" ";" header "${header}")
  string(REPLACE "@" ";" source "${source}")
  string(REPLACE "@" ";" other "${other}")
  string(MAKE_C_IDENTIFIER "${name}" folder)
  set(app ${WORK}/${folder}/app)
  file(REMOVE_RECURSE ${WORK}/${folder})
  file(WRITE ${app}/Browser/Pane.h "${header}")
  if(source)
    file(WRITE ${app}/Browser/Pane.cpp "#include \"Browser/Pane.h\"\n${source}")
  endif()
  if(other)
    file(WRITE ${app}/Browser/Other.h "${other}")
  endif()
  file(WRITE ${app}/App/Main.cpp "#include \"Browser/Pane.h\"\n")
  # A static std::function in a source file is a local of a function, not a hook.
  file(APPEND ${app}/App/Main.cpp "int f() { static std::function<int()> local; return 0; }\n")
  file(WRITE ${app}/Rooms.txt "${rooms}${listed}\n")
  expectCheck("${name}" "${expected}" ${app})
endforeach()

# The self-check's room is sealed: an include of its headers from any other
# room fails, even from a room on its own layer or one listed as an exception.
# name | the including file | the header it includes | more lines of Rooms.txt | "pass" or a text the failure shows
set(sealedCases
  "the room itself|SelfCheck/Run.cpp|SelfCheck/Steps.h||pass"
  "the self-check includes the shell|SelfCheck/Run.cpp|App/Main.h||pass"
  "the shell includes the self-check|App/Main.cpp|SelfCheck/Steps.h||App/Main.cpp -> SelfCheck/Steps.h (no room includes SelfCheck)"
  "listed as an exception|App/Main.cpp|SelfCheck/Steps.h|App/Main.cpp -> SelfCheck/Steps.h|App/Main.cpp -> SelfCheck/Steps.h (no room includes SelfCheck)"
  "a room on its own layer|Probe/Probe.cpp|SelfCheck/Steps.h|Probe selfcheck|Probe/Probe.cpp -> SelfCheck/Steps.h (no room includes SelfCheck)"
)
foreach(case IN LISTS sealedCases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 including)
  list(GET fields 2 included)
  list(GET fields 3 listed)
  list(GET fields 4 expected)
  string(MAKE_C_IDENTIFIER "sealed ${name}" folder)
  set(app ${WORK}/${folder}/app)
  file(REMOVE_RECURSE ${WORK}/${folder})
  file(WRITE ${app}/SelfCheck/Steps.h "int steps()\;\n")
  file(WRITE ${app}/App/Main.h "int main()\;\n")
  file(WRITE ${app}/${including} "#include \"${included}\"\n")
  file(WRITE ${app}/Rooms.txt "${rooms}SelfCheck selfcheck\n${listed}\n")
  expectCheck("${name}" "${expected}" ${app})
endforeach()

# Rooms inside a room's folder, and two rooms of one layer that include each
# other. Each case writes files "path>included header" (comma-separated) into
# a tree whose Rooms.txt has the lines given (comma-separated).
# name | files | lines of Rooms.txt | "pass" or a text the failure shows
set(pairCases
  "one way sideways|Menus/M.cpp>Browser/B.h|Browser pane,Menus pane|pass"
  "both ways|Menus/M.cpp>Browser/B.h,Browser/B.cpp>Menus/M.h|Browser pane,Menus pane|Browser <-> Menus include each other (Browser/B.cpp -> Menus/M.h, and Menus/M.cpp -> Browser/B.h)"
  "both ways, listed|Menus/M.cpp>Browser/B.h,Browser/B.cpp>Menus/M.h|Browser pane,Menus pane,Browser <-> Menus|pass"
  "listed but no longer a pair|Menus/M.cpp>Browser/B.h|Browser pane,Menus pane,Browser <-> Menus|Browser <-> Menus no longer include each other"
  "layers apart are not a pair|Menus/M.cpp>App/A.h,App/A.cpp>Menus/M.h|Menus pane,App shell|Menus/M.cpp -> App/A.h (pane includes shell)"
  "a room inside a folder is its own|Browser/ListView/L.cpp>Browser/B.h,Browser/B.cpp>Browser/ListView/L.h|Browser pane,Browser/ListView pane|Browser <-> Browser/ListView include each other"
  "a room inside a folder on a lower layer|Browser/ListView/L.cpp>Browser/B.h|Browser pane,Browser/ListView kit|Browser/ListView/L.cpp -> Browser/B.h (kit includes pane)"
  "a folder with no line of its own is its room's|Browser/Parts/P.cpp>Browser/B.h,Browser/B.cpp>Browser/Parts/P.h|Browser pane|pass"
)
foreach(case IN LISTS pairCases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 files)
  list(GET fields 2 lines)
  list(GET fields 3 expected)
  string(MAKE_C_IDENTIFIER "pair ${name}" folder)
  set(app ${WORK}/${folder}/app)
  file(REMOVE_RECURSE ${WORK}/${folder})
  writeTree(${app} "${files}" "${lines}")
  expectCheck("${name}" "${expected}" ${app})
endforeach()

# A folder that names its own layers: the libraries at the top of the tree
# (only the rooms' folders read) and FileOps/ (its includes begin with
# "FileOps/", its top is the room "."). Files as above, "path>included header".
# name | files | lines of Rooms.txt | arguments of the run | "pass" or a text the failure shows
set(layerCases
  "a library includes a higher one|platform/P.cpp>app/Support/Format.h|layers: platform core application,platform platform,FileCore core,app application|-DLISTED_ONLY=ON|platform/P.cpp -> app/Support/Format.h (platform includes application)"
  "a library includes a lower one|app/A.cpp>FileCore/C.h,FileCore/C.cpp>platform/P.h|layers: platform core application,platform platform,FileCore core,app application|-DLISTED_ONLY=ON|pass"
  "a folder that is no room is not read|build/B.cpp>app/A.h|layers: platform application,platform platform,app application|-DLISTED_ONLY=ON|pass"
  "the application's own includes are its rooms'|app/Browser/B.cpp>Support/S.h|layers: platform application,platform platform,app application|-DLISTED_ONLY=ON|pass"
  "the top includes a room above it|Record.cpp>FileOps/Transfer/Engine.h|layers: shared transfer,. shared,Transfer transfer|-DPREFIX=FileOps/|Record.cpp -> Transfer/Engine.h (shared includes transfer)"
  "a room includes the top|Transfer/Engine.cpp>FileOps/Record.h|layers: shared transfer,. shared,Transfer transfer|-DPREFIX=FileOps/|pass"
  "an upward include listed|Record.cpp>FileOps/Transfer/Engine.h|layers: shared transfer,. shared,Transfer transfer,Record.cpp -> Transfer/Engine.h|-DPREFIX=FileOps/|pass"
  "another library's header is not the folder's|Record.cpp>platform/Transfer/P.h|layers: shared transfer,. shared,Transfer transfer|-DPREFIX=FileOps/|pass"
  "a room with a dash in its name|admin-helper/H.cpp>FileOps/Rules/R.h|layers: shared helper rules,. shared,admin-helper helper,Rules rules|-DPREFIX=FileOps/|admin-helper/H.cpp -> Rules/R.h (helper includes rules)"
  "a folder at the top has a line|Loose/L.cpp>FileOps/Record.h|layers: shared transfer,. shared,Transfer transfer|-DPREFIX=FileOps/|room Loose (Loose/L.cpp) has no layer"
  "its own layers seal no room|App/A.cpp>SelfCheck/S.h|layers: shell,App shell,SelfCheck shell||pass"
)
foreach(case IN LISTS layerCases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 files)
  list(GET fields 2 lines)
  list(GET fields 3 arguments)
  list(GET fields 4 expected)
  string(MAKE_C_IDENTIFIER "layers ${name}" folder)
  set(tree ${WORK}/${folder}/tree)
  file(REMOVE_RECURSE ${WORK}/${folder})
  writeTree(${tree} "${files}" "${lines}")
  separate_arguments(arguments)
  expectCheck("${name}" "${expected}" ${tree} ${arguments} -DNO_HOOKS=ON)
endforeach()
