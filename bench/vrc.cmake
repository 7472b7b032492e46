# A 448 KiB C-family firmware download through vrcwire.so to the simulated
# module pacing its line at 38400 8N1, against the line's own limit, with the
# same run unpaced as the reference.
if(TARGET vrcwire AND TARGET zymsimpeers)
  zym_benchmark(bench_vrc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_vrc.cpp LIBS zymsimpeers zymplatform)
endif()
if(TARGET bench_vrc)
  target_include_directories(bench_vrc PRIVATE ${ZYM_ROOT}/include)
  add_dependencies(bench_vrc vrcwire)
endif()
