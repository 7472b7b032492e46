# Scanning simulated modules through zicp against a bare UDP exchange.
if(TARGET zicp AND TARGET zymsimpeers AND (NOT ZYM_SIM_PEERS OR "zicp" IN_LIST ZYM_SIM_PEERS))
  zym_benchmark(bench_zicp SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_zicp.cpp LIBS zymsimpeers ${CMAKE_DL_LIBS})
  if(TARGET bench_zicp)
    add_dependencies(bench_zicp zicp)
  endif()
endif()
