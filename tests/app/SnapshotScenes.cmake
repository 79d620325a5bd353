# Runs `kestrove --snapshot` once per scene on a small fixture home and checks
# that each wrote a PNG of the expected size, and that a scene which changes
# what the window shows gives another picture than the plain window. A word
# the driver does not know fails the run with a line naming it.
#
# Each scene: name|actions|size|differs, where size is WxH or * (any size,
# for scenes drawn in a panel or dialog of their own) and differs is 1 when
# the picture must differ from the plain window's.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(make_fixture home)
  file(MAKE_DIRECTORY ${home}/Documents/Invoices ${home}/Documents/Projects ${home}/Pictures ${home}/Downloads
    ${home}/Desktop ${home}/.config ${home}/.local/share ${home}/.cache ${home}/runtime ${home}/tmp)
  file(WRITE ${home}/Documents/notes.txt "Plan for the week\n")
  file(WRITE ${home}/Documents/report.pdf "%PDF-1.4\n")
  file(WRITE ${home}/Documents/budget.pdf "%PDF-1.4\n")
  file(WRITE ${home}/Documents/Invoices/march.txt "Invoice\n")
  file(WRITE ${home}/Documents/Projects/readme.md "# Project\n")
  file(WRITE ${home}/Downloads/setup.zip "x")
endfunction()

function(run_scene name actions code_var)
  set(home ${OUT}/${name}/home)
  make_fixture(${home})
  string(REPLACE "HOME" "${home}" actions "${actions}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env HOME=${home} CFFIXED_USER_HOME=${home} XDG_CONFIG_HOME=${home}/.config
      XDG_DATA_HOME=${home}/.local/share XDG_CACHE_HOME=${home}/.cache XDG_RUNTIME_DIR=${home}/runtime
      TMPDIR=${home}/tmp QT_QPA_PLATFORM=offscreen
      ${KESTROVE} --snapshot ${OUT}/${name}.png --actions "${actions}" --scale 1
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  set(${code_var} ${rc} PARENT_SCOPE)
  set(scene_err "${err}" PARENT_SCOPE)
endfunction()

function(png_size file out_var)
  file(READ ${file} header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${header}" 0 8 w)
  string(SUBSTRING "${header}" 8 8 h)
  math(EXPR w "0x${w}")
  math(EXPR h "0x${h}")
  set(${out_var} "${w}x${h}" PARENT_SCOPE)
endfunction()

set(base "size:900x600,go:HOME/Documents")
set(scenes
  "plain|${base}|900x600|0"
  "list|${base},select,list|900x600|1"
  "icons|${base},icons|900x600|1"
  "columns|${base},columns|900x600|1"
  "gallery|${base},gallery|900x600|1"
  "sizemap|${base},sizemap|900x600|1"
  "mosaic|${base},mosaic|900x600|1"
  "inspector|${base},select,inspector|900x600|1"
  "drawer|${base},drawer|900x600|1"
  "filter|${base},filter:pdf|900x600|1"
  "search|${base},search:folder:notes|900x600|1"
  "groups|${base},group:kind,list,collapsegroups|900x600|1"
  "scrollend|${base},scrollend,dump|900x600|0"
  "selections|${base},select:pdf,selectall,selectfile,selectname:notes.txt,focusfiles|900x600|1"
  "split|${base},split:HOME/Pictures,splitdown:HOME/Downloads,equalize,nextpane|900x600|1"
  "splitcommands|${base},splitright,splitdown|900x600|1"
  "dualcopy|${base},dual,select,f5|900x600|1"
  "start|${base},start|900x600|1"
  "library|${base},library:HOME,libsearch:notes,libtab:documents|900x600|1"
  "modules|${base},module:terminal,term:echo hi,module:notes,note:one\\ntwo|900x600|1"
  "newtab|${base},newtab,dumptabs|900x600|1"
  "open|${base},open:Invoices|900x600|1"
  "palette|${base},palette|*|1"
  "settings|${base},settings|900x600|1"
  "scenes|${base},scenes|*|1"
  "rules|${base},rules|900x600|1"
  "ruleslog|${base},rules,modal:ruleslog|*|1"
  "organize|${base},organize|900x600|1"
  "pdf|${base},select:pdf,pdf:combine|*|1"
  "phone|${base},phone:HOME/Documents/notes.txt|*|1"
  "busy|${base},modal:busy|*|1"
  "prompt|${base},alert:prompt|*|1"
  "delete|${base},alert:delete|*|1"
  "conflict|${base},alert:|*|1"
  "addserver|${base},addserver:s3|*|1"
  "webdav|${base},webdav:http://127.0.0.1:9/share/,remote|*|1"
  "theme|${base},theme:forest,glass:frosted:0.6,dark|900x600|1"
  "appearance|${base},appearance|*|1"
  "stylepicker|${base},selectname:Invoices,stylepicker|*|1"
  "folderstyle|${base},folderstyle:Invoices:red:star.fill,folderstyle:Projects:reset|900x600|1"
  "rename|${base},tool:rename:HOME/Documents,renamemode:replace,renamefind:o,renamepattern:{name}|900x600|1"
  "moverule|${base},tool:moverule:HOME/Documents,moverules:pdfs into Archive,movesave|900x600|1"
  "tools|${base},tool:inbox,tool:growth,tool:receipts,tool:sensitive,tool:meaning,tool:photodates|*|1"
  "lookalike|${base},tool:lookalike:HOME/Pictures|*|1"
  "pages|${base},tool:deleteafter,tool:timeline,tool:problems,tool:undo|900x600|1"
  "shortcuts|${base},tool:shortcuts|*|1"
  "command|${base},tool:command:move pdfs into Archive|900x600|1"
  "notes|${base},tool:notes:Plan\\nNext|900x600|1"
  "notesedit|${base},tool:notesedit:Plan\\nNext|900x600|1"
  "pin|${base},tool:pin:HOME/Documents/notes.txt|900x600|1"
  "project|${base},tool:project|900x600|0"
  "diff|${base},tool:diff:HOME/Documents|HOME/Downloads,tool:diffplan|900x600|1"
  "livesearch|${base},tool:searches,tool:livesearch:pdf,tool:openlive:PDFs|900x600|1"
  "places|${base},places:|900x600|1"
  "stack|${base},stack:list|*|1"
  "tab|${base},newtab,tab:Clients:blue|900x600|1"
  "offer|${base},offer:Client work|900x600|1"
  "tourwelcome|${base},polish:tour:0:first|*|1"
  "tourstep|${base},polish:tour:4,sleep:2|*|1"
  "share|${base},select,polish:sharesetup,polish:sharelink|900x600|1"
  "polish|${base},polish:edit,polish:scrub:0.3|900x600|0"
  "waits|${base},wait,hold,demodisks,sleep:0.2,light|900x600|0"
)

# The scenes are shared among GROUPS runs (ctest entries run side by side);
# this run takes every GROUPS-th scene from GROUP on. Each run draws the plain
# window for its own comparisons.
if(NOT DEFINED GROUPS)
  set(GROUPS 1)
  set(GROUP 0)
endif()
set(mine "")
set(index 0)
foreach(scene IN LISTS scenes)
  math(EXPR turn "${index} % ${GROUPS}")
  if(turn EQUAL GROUP OR scene MATCHES "^plain[|]")
    list(APPEND mine "${scene}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

set(failures "")
foreach(scene IN LISTS mine)
  string(REPLACE "|" ";" fields "${scene}")
  list(GET fields 0 name)
  list(LENGTH fields n)
  math(EXPR last "${n} - 1")
  math(EXPR before_last "${n} - 2")
  list(GET fields ${last} differs)
  list(GET fields ${before_last} size)
  # The actions may hold "|" themselves (the diff scene): everything between name and size.
  math(EXPR count "${before_last} - 1")
  list(SUBLIST fields 1 ${count} action_parts)
  list(JOIN action_parts "|" actions)
  run_scene(${name} "${actions}" rc)
  if(NOT rc EQUAL 0)
    string(APPEND failures "${name}: exit ${rc}: ${scene_err}\n")
    continue()
  endif()
  if(NOT EXISTS ${OUT}/${name}.png)
    string(APPEND failures "${name}: no picture: ${scene_err}\n")
    continue()
  endif()
  png_size(${OUT}/${name}.png got)
  if(NOT size STREQUAL "*" AND NOT got STREQUAL size)
    string(APPEND failures "${name}: picture is ${got}, expected ${size}\n")
  endif()
  if(differs)
    file(SHA256 ${OUT}/${name}.png mine)
    file(SHA256 ${OUT}/plain.png plain)
    if(mine STREQUAL plain)
      string(APPEND failures "${name}: the picture is the plain window's\n")
    endif()
  endif()
  message(STATUS "${name}: ${got}")
endforeach()

# An unknown word fails the run, with a line that names it; the picture is still drawn.
if(NOT GROUP EQUAL 0)
  if(failures)
    message(FATAL_ERROR "${failures}")
  endif()
  return()
endif()
run_scene(unknown "${base},Go:HOME,polish:nothing" rc)
if(rc EQUAL 0)
  string(APPEND failures "unknown words: the run did not fail\n")
endif()
if(NOT scene_err MATCHES "snapshot: unknown action Go:" OR NOT scene_err MATCHES "snapshot: unknown polish action nothing")
  string(APPEND failures "unknown words: no line names them: ${scene_err}\n")
endif()
run_scene(unknowntool "${base},tool:nosuchtool" rc)
if(rc EQUAL 0 OR NOT scene_err MATCHES "snapshot: unknown tool nosuchtool")
  string(APPEND failures "unknown tool: exit ${rc}: ${scene_err}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
