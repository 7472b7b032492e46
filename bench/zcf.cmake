# The serial-boot framework's XML reader against pugixml on a 1 MiB description.
if(TARGET zcf)
  add_executable(bench_zcf ${CMAKE_CURRENT_SOURCE_DIR}/bench_zcf.cpp)
  target_link_libraries(bench_zcf PRIVATE zcf pugixml)
  set_target_properties(bench_zcf PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
