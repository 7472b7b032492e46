# Module access over an Ethernet path: mail round trips and 64 KiB of
# parallel reads through vrsapi, the router, ethpath and the simulated server
# on loopback, beside a bare TCP round trip on loopback.
if(TARGET ethpath AND TARGET vrsapi AND TARGET pathrouter AND TARGET zymsimpeers
   AND (NOT ZYM_SIM_PEERS OR ("smodule" IN_LIST ZYM_SIM_PEERS AND "remote" IN_LIST ZYM_SIM_PEERS)))
  zym_benchmark(bench_ethpath SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ethpath.cpp
    LIBS zymsimpeers zymplatform ${CMAKE_DL_LIBS})
  if(TARGET bench_ethpath)
    add_dependencies(bench_ethpath ethpath vrsapi pathrouter)
  endif()
endif()
