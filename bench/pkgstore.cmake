# Cabinet extraction against cabextract, imports against bare extraction, and
# a database search against a pugixml load of the same file.
if(TARGET pkgstorecore)
  zym_benchmark(bench_pkgstore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_pkgstore.cpp LIBS pkgstorecore)
endif()
if(TARGET bench_pkgstore)
  target_include_directories(bench_pkgstore PRIVATE ${ZYM_ROOT}/support/tests ${ZYM_ROOT}/pkgstore/tests)
  add_dependencies(bench_pkgstore pkgstore)
endif()
