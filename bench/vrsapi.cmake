# vrsapi over the simulated PCI board against bare TP_ParallelRead of the same
# bytes through the same router and provider.
if(TARGET vrsapi AND TARGET pcipath AND TARGET pathrouter AND TARGET zymsimpeers
   AND (NOT ZYM_SIM_PEERS OR "smodule" IN_LIST ZYM_SIM_PEERS))
  zym_benchmark(bench_vrsapi SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_vrsapi.cpp LIBS zymsimpeers zymplatform ${CMAKE_DL_LIBS})
  if(TARGET bench_vrsapi)
    add_dependencies(bench_vrsapi vrsapi pcipath pathrouter)
  endif()
endif()
