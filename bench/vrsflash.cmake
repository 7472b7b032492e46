# A 448 KiB firmware image flashed through vrsflash.so, vrsapi.so, the router
# and ethpath.so into the simulated module behind the remote server, against
# (mails sent) x (one mail round trip measured on the same path).
if(TARGET vrsflash AND TARGET vrsapi AND TARGET pathrouter AND TARGET ethpath AND TARGET zymsimpeers)
  zym_benchmark(bench_vrsflash SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_vrsflash.cpp LIBS zymsimpeers zymplatform)
endif()
if(TARGET bench_vrsflash)
  target_include_directories(bench_vrsflash PRIVATE ${ZYM_ROOT}/include)
  add_dependencies(bench_vrsflash vrsflash vrsapi pathrouter ethpath)
endif()
