# The download tool's direct route flashing 448 KiB over a pseudo-terminal
# into the simulated module, against (frames sent) x (one bare 290-byte frame
# round trip on the same line), and against the 38400-baud line rate.
if(TARGET trelvo_logic AND TARGET pathrouter AND TARGET serialpath AND TARGET zymsimpeers)
  zym_benchmark(bench_direct_route SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_direct_route.cpp
    LIBS trelvo_logic zymsimpeers zymplatform)
endif()
if(TARGET bench_direct_route)
  add_dependencies(bench_direct_route pathrouter serialpath)
endif()
