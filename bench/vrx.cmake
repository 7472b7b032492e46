# The fieldbus interface of an X-family gateway: a firmware flash through
# vrx.so in mail exchanges per second, against vrsgate's bare mail round trip
# with the same simulated module on the same path.
if(TARGET vrx AND TARGET vrsgate AND TARGET pathrouter AND TARGET serialpath AND TARGET krqcom
   AND TARGET zymsimpeers AND TARGET targetform)
  zym_benchmark(bench_vrx SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_vrx.cpp
    LIBS zymsimpeers vrsflash_logic targetform zymplatform)
  if(TARGET bench_vrx)
    target_include_directories(bench_vrx PRIVATE ${ZYM_ROOT}/include)
    add_dependencies(bench_vrx vrx vrsgate pathrouter serialpath krqcom pkgstore)
  endif()
endif()
