# cmake -DOUT=<file> -DLIBDIR=<dir> -DBINDIR=<dir> -DREGISTERED=<build>/registered.cmake
#       [-DEXTRA=<file with more .reg lines>] -P make_hive.cmake
# Writes a machine hive that lists the download interfaces and transport
# providers that were built, and where the IP configuration program lives.
# REGISTERED is the file the build writes with both lists (ZYM_INTERFACES:
# "display|library" entries, ZYM_PROVIDERS: "type|name|library" entries);
# reading it here keeps the lists whole, where a list handed over on a
# command line would need its semicolons escaped once per hand.
if(REGISTERED)
  include("${REGISTERED}")
  set(INTERFACES "${ZYM_INTERFACES}")
  set(PROVIDERS "${ZYM_PROVIDERS}")
endif()
function(reg_escape out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(text "Windows Registry Editor Version 5.00\n\n")
string(APPEND text "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces]\n")
foreach(entry IN LISTS INTERFACES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 display)
  list(GET parts 1 lib)
  reg_escape(display "${display}")
  reg_escape(path "${LIBDIR}/${lib}.so")
  string(APPEND text "\"${display}\"=\"${path}\"\n")
endforeach()
string(APPEND text "\n")

foreach(type 1 2)
  if(type EQUAL 1)
    set(key "Serial")
  else()
    set(key "Parallel")
  endif()
  string(APPEND text "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYM\\Transport Providers\\${key}]\n")
  foreach(entry IN LISTS PROVIDERS)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 t)
    list(GET parts 1 name)
    list(GET parts 2 lib)
    if(t EQUAL type)
      reg_escape(name "${name}")
      string(APPEND text "\"${name}\"=\"${lib}.so\"\n")
    endif()
  endforeach()
  string(APPEND text "\n")
endforeach()

if(BINDIR)
  reg_escape(bindir "${BINDIR}/")
  string(APPEND text "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYM\\ipwarden]\n\"InstallationPath\"=\"${bindir}\"\n\n")
endif()

if(EXTRA AND EXISTS "${EXTRA}")
  file(READ "${EXTRA}" extra_text)
  string(APPEND text "${extra_text}")
endif()

get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${OUT}" "${text}")
