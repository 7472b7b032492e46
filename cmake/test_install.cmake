cmake_minimum_required(VERSION 3.25)
# cmake -DBUILD=<build folder> -DPREFIX=<empty folder to install into> [-DSOURCE=<source folder>]
#       -P test_install.cmake
# Installs the build into PREFIX and checks the machine hive it wrote: every
# download interface and every transport provider that the build registered
# is listed under its key, and the IP configuration program's folder is set;
# and the family samples are installed. With SOURCE, the installed tool then
# downloads the installed S-family sample to the installed simulated module,
# with neither hive nor data variable set.
if(NOT BUILD OR NOT PREFIX)
  message(FATAL_ERROR "usage: cmake -DBUILD=<build> -DPREFIX=<dir> -P test_install.cmake")
endif()
file(REMOVE_RECURSE "${PREFIX}")
# A DESTDIR in the caller's environment would move the whole install.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DESTDIR "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(hive "${PREFIX}/etc/zym/machine.reg")
if(NOT EXISTS "${hive}")
  message(FATAL_ERROR "no machine hive at ${hive}")
endif()
file(STRINGS "${hive}" lines)

# The values of one key: the lines after its header up to the next header.
function(values_of key out)
  set(in_key FALSE)
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[")
      if(line STREQUAL "[HKEY_LOCAL_MACHINE\\${key}]")
        set(in_key TRUE)
      else()
        set(in_key FALSE)
      endif()
    elseif(in_key AND NOT line STREQUAL "")
      list(APPEND found "${line}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(failures "")
function(expect_value key line)
  values_of("${key}" got)
  if(NOT line IN_LIST got)
    set(failures "${failures}\n  ${key}: missing ${line} (has: ${got})" PARENT_SCOPE)
  endif()
endfunction()

include("${BUILD}/registered.cmake")
list(LENGTH ZYM_INTERFACES ninterfaces)
list(LENGTH ZYM_PROVIDERS nproviders)
if(ninterfaces EQUAL 0 OR nproviders EQUAL 0)
  message(FATAL_ERROR "the build registered nothing: ${BUILD}/registered.cmake")
endif()
foreach(entry IN LISTS ZYM_INTERFACES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 display)
  list(GET parts 1 lib)
  expect_value("SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces" "\"${display}\"=\"${PREFIX}/lib/${lib}.so\"")
endforeach()
foreach(entry IN LISTS ZYM_PROVIDERS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 type)
  list(GET parts 1 name)
  list(GET parts 2 lib)
  if(type EQUAL 1)
    set(key "SOFTWARE\\ZYM\\Transport Providers\\Serial")
  else()
    set(key "SOFTWARE\\ZYM\\Transport Providers\\Parallel")
  endif()
  expect_value("${key}" "\"${name}\"=\"${lib}.so\"")
  if(NOT EXISTS "${PREFIX}/lib/${lib}.so")
    set(failures "${failures}\n  ${lib}.so is not installed")
  endif()
endforeach()
expect_value("SOFTWARE\\ZYM\\ipwarden" "\"InstallationPath\"=\"${PREFIX}/bin/\"")

# A sample of each module family to load, beside the programs.
foreach(sample velmor-s-demo.sre velmor-c-demo.sre velmor-x-demo.fwp velmor-brevox-demo.fwp)
  set(file "${PREFIX}/share/zym/demo/${sample}")
  if(NOT EXISTS "${file}")
    set(failures "${failures}\n  the sample ${file} is not installed")
  else()
    file(SIZE "${file}" size)
    if(size EQUAL 0)
      set(failures "${failures}\n  the sample ${file} is empty")
    endif()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "the installed tree ${PREFIX} lacks entries:${failures}")
endif()
message(STATUS "${hive}: ${ninterfaces} interfaces and ${nproviders} provider entries")

# The installed programs run with neither variable set and find that hive.
if(SOURCE)
  execute_process(COMMAND bash "${SOURCE}/cmake/test_installed_download.sh" "${PREFIX}" "${SOURCE}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed tool did not download the demo file (${rc})")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
