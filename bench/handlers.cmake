# Reading a 4 MiB Intel hex file through hexparse.so against srec_cat
# converting the same file to binary.
if(TARGET hexparse AND TARGET zymhandlerbind)
  zym_benchmark(bench_handlers SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_handlers.cpp LIBS zymhandlerbind zymplatform)
  if(TARGET bench_handlers)
    target_include_directories(bench_handlers PRIVATE ${ZYM_ROOT}/support/tests ${ZYM_ROOT}/include)
    add_dependencies(bench_handlers hexparse)
  endif()
endif()
