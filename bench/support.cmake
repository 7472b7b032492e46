# CRC-16 throughput against boost's CRC, and loading an S-record file of a
# full 4 MiB image as a whole process against srec_cat converting the same
# file to binary, with the peak memory of both.
if(TARGET zymsupport)
  zym_benchmark(bench_support SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_support.cpp LIBS zymsupport)
endif()
if(TARGET bench_support)
  target_include_directories(bench_support PRIVATE ${ZYM_ROOT}/support/tests)
  add_executable(bench_s19_load ${CMAKE_CURRENT_SOURCE_DIR}/s19_load.cpp)
  target_link_libraries(bench_s19_load PRIVATE zymsupport)
  set_target_properties(bench_s19_load PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(bench_support bench_s19_load)
endif()
