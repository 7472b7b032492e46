# CRC-16 throughput against boost's CRC, and loading an S-record file of a
# full 4 MiB image against srec_cat converting the same file to binary.
if(TARGET zymsupport)
  zym_benchmark(bench_support SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_support.cpp LIBS zymsupport)
endif()
if(TARGET bench_support)
  target_include_directories(bench_support PRIVATE ${ZYM_ROOT}/support/tests)
endif()
