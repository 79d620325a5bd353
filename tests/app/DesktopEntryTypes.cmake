# The program's desktop entry offers it for what it opens: folders, its own
# links and disk images (the types the Settings toggles hand to it).
file(READ "${ENTRY}" text)
set(text "\n${text}")
string(FIND "${text}" "\nMimeType=" first)
string(FIND "${text}" "\nMimeType=" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
  message(FATAL_ERROR "${ENTRY}: expected one MimeType line")
endif()
string(REGEX MATCH "\nMimeType=[^\n]*" line "${text}")
string(REPLACE "\nMimeType=" ";" line "${line}")
foreach(type inode/directory x-scheme-handler/kestrove application/x-cd-image application/x-raw-disk-image
    application/x-apple-diskimage)
  string(FIND "${line};" ";${type};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${ENTRY}: MimeType doesn't list ${type}")
  endif()
endforeach()
