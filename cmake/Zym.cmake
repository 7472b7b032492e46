# Build helpers shared by every subsystem folder.

option(ZYM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer; the first report ends the program" OFF)
option(ZYM_LIBFUZZER "Build fuzz targets with libFuzzer (needs clang)" OFF)
option(ZYM_UBSAN "Build with clang's UndefinedBehaviorSanitizer, calls through a pointer of another function type included; the first report ends the program" OFF)

# A report of either ends the program, so it fails its test instead of
# only landing in the test's output.
if(ZYM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# gcc has no check of a call through a pointer of another function type
# (-fsanitize=function), so this build takes clang.
if(ZYM_UBSAN)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZYM_UBSAN needs clang (CC=clang CXX=clang++ or the ubsan preset)")
  endif()
  add_compile_options(-fsanitize=undefined,function -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=undefined,function -fno-sanitize-recover=all)
endif()

# A fuzz build instruments every library, so the fuzzer sees coverage of the
# parsers that live in shared libraries too.
if(ZYM_LIBFUZZER)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(ZYM_TEST_PLUGIN_DIR ${CMAKE_BINARY_DIR}/testlib)
set(ZYM_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests)
set(ZYM_ROOT ${CMAKE_SOURCE_DIR})

# Flags that make a shared object behave like its Windows counterpart:
# unloading really resets module state, and several libraries that export the
# same names each call their own copy.
function(_zym_shared_object_flags target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
  # Every symbol resolved at link time, so a missing one fails the build, not
  # the load. clang's sanitizer runtime lives only in the program, so a fuzz
  # or clang sanitizer build leaves those symbols to the program.
  if(NOT ZYM_LIBFUZZER AND NOT ZYM_UBSAN)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so")
endfunction()

# A shared library or plug-in that ships: build/lib/<name>.so, RUNPATH $ORIGIN.
function(zym_deliverable target)
  _zym_shared_object_flags(${target})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    INSTALL_RPATH "\$ORIGIN"
    BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${target} LIBRARY DESTINATION lib)
  set_property(GLOBAL APPEND PROPERTY ZYM_SHIPPED ${target})
endfunction()

# A program that ships: build/bin/<name>, RUNPATH $ORIGIN/../lib.
function(zym_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    INSTALL_RPATH "\$ORIGIN/../lib"
    BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY ZYM_SHIPPED ${target})
endfunction()

# A plug-in that only tests load: build/testlib/<name>.so.
function(zym_test_plugin target)
  _zym_shared_object_flags(${target})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${ZYM_TEST_PLUGIN_DIR}
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
endfunction()

# zym_set_version(target 1.7.1.2 "description")
# Writes FileVersion and FileDescription into a read-only ELF note of the
# target, which zym::version::fileVersion() reads without loading the file.
function(zym_set_version target version description)
  set(ZYM_NOTE_VERSION "${version}")
  set(ZYM_NOTE_DESCRIPTION "${description}")
  string(LENGTH "${version}" vlen)
  string(LENGTH "${description}" dlen)
  math(EXPR ZYM_NOTE_DESCSZ "${vlen} + 1 + ${dlen} + 1")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
  configure_file(${ZYM_ROOT}/cmake/version_note.c.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
  set_property(TARGET ${target} PROPERTY ZYM_FILE_VERSION "${version}")
endfunction()

# The environment every test runs in: no real network, its own registry hives
# and application-data folder, an offscreen display.
function(zym_test_environment out name)
  set(dir ${CMAKE_BINARY_DIR}/testenv/${name})
  set(${out}
    "ZYM_NET_INTERFACES=127.0.0.1/8"
    "ZYM_NET_BROADCAST=127.255.255.255"
    "ZYM_NET_LOOPBACK_ONLY=1"
    "QT_QPA_PLATFORM=offscreen"
    "ZYM_REGISTRY_MACHINE=${dir}/machine.reg"
    "ZYM_REGISTRY_USER=${dir}/user.reg"
    "ZYM_APPDATA=${dir}/appdata"
    "ZYM_LIBRARY_PATH=${ZYM_TEST_PLUGIN_DIR}"
    "ZYM_TEST_DATA=${CMAKE_SOURCE_DIR}"
    "ZYM_BUILD_DIR=${CMAKE_BINARY_DIR}"
    PARENT_SCOPE)
endfunction()

# The sanitizer options of a test: ours (where a report came from, in the
# test's output) first, then whatever the caller of ctest set, which wins
# where both name an option (a log_path of the caller's, say).
function(zym_test_sanitizer_options test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "UBSAN_OPTIONS=path_list_prepend:print_stacktrace=1")
endfunction()

# zym_add_test(name SOURCES a.cpp b.cpp LIBS x y [ENV A=1 ...]
#              [RESOURCE_LOCK lock] [TIMEOUT seconds] [NO_GTEST_MAIN]
#              [OWN_NETWORK_PORT port])
# OWN_NETWORK_PORT: the test needs that fixed UDP port; it runs in a network
# namespace of its own (see cmake/netns_run.cpp), or is skipped when it
# cannot have one and another program on the machine uses the port.
function(zym_add_test name)
  cmake_parse_arguments(T "NO_GTEST_MAIN" "TIMEOUT;OWN_NETWORK_PORT" "SOURCES;LIBS;ENV;RESOURCE_LOCK;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${ZYM_ROOT}/cmake/test_network_guard.cpp)
  set_source_files_properties(${ZYM_ROOT}/cmake/test_network_guard.cpp TARGET_DIRECTORY ${name}
    PROPERTIES COMPILE_DEFINITIONS "ZYM_TEST_PLUGIN_DIR=\"${ZYM_TEST_PLUGIN_DIR}\"")
  # test_scratch.h: the scratch folders of fixtures
  target_include_directories(${name} PRIVATE ${ZYM_ROOT}/cmake)
  if(T_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock ${T_LIBS} Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS} Threads::Threads)
  endif()
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${ZYM_TEST_BIN_DIR}
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib;${ZYM_TEST_PLUGIN_DIR}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  zym_test_environment(env ${name})
  list(APPEND env ${T_ENV})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_OWN_NETWORK_PORT)
    if(NOT TARGET zym_netns_run)
      add_executable(zym_netns_run ${ZYM_ROOT}/cmake/netns_run.cpp)
      set_target_properties(zym_netns_run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZYM_TEST_BIN_DIR})
    endif()
    add_dependencies(${name} zym_netns_run)
    add_test(NAME ${name}
      COMMAND zym_netns_run --port ${T_OWN_NETWORK_PORT} $<TARGET_FILE:${name}>
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
  zym_test_sanitizer_options(${name})
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# zym_fuzz_target(name SOURCES ... LIBS ... CORPUS dir)
# With ZYM_LIBFUZZER (clang) a real libFuzzer binary; otherwise a replay
# driver that runs every file of the seed corpus once, registered as a test so
# the targets never rot.
function(zym_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(ZYM_LIBFUZZER)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    add_executable(${name} ${F_SOURCES} ${ZYM_ROOT}/fuzz/replay_main.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
  if(NOT ZYM_LIBFUZZER)
    zym_test_environment(env ${name})
    add_test(NAME ${name}_replay COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES ENVIRONMENT "${env}" TIMEOUT 120)
    zym_test_sanitizer_options(${name}_replay)
  endif()
endfunction()

# zym_benchmark(name SOURCES ... LIBS ...): Google Benchmark program in build/bench.
function(zym_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES} ${ZYM_ROOT}/cmake/test_network_guard.cpp)
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS} Threads::Threads)
  target_include_directories(${name} PRIVATE ${ZYM_ROOT}/cmake)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib;${ZYM_TEST_PLUGIN_DIR}")
endfunction()

# Deliverables that register themselves in the machine hive at install:
# zym_register_interface("Velmor-S" vrsflash) and
# zym_register_provider(<path type 1|2> <provider name> <library>).
set_property(GLOBAL PROPERTY ZYM_INTERFACES "")
set_property(GLOBAL PROPERTY ZYM_PROVIDERS "")
function(zym_register_interface display library)
  set_property(GLOBAL APPEND PROPERTY ZYM_INTERFACES "${display}|${library}")
endfunction()
function(zym_register_provider type name library)
  set_property(GLOBAL APPEND PROPERTY ZYM_PROVIDERS "${type}|${name}|${library}")
endfunction()
