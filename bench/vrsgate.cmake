# A mail round trip through vrsgate.so, the router and the serial provider to
# the simulated gateway on a pseudo-terminal, against bare TP_SerialWrite and
# TP_SerialRead of the same frames on the same path and peer.
if(TARGET vrsgate AND TARGET pathrouter AND TARGET serialpath AND TARGET zymsimpeers
   AND (NOT ZYM_SIM_PEERS OR ("smodule" IN_LIST ZYM_SIM_PEERS AND "xgateway" IN_LIST ZYM_SIM_PEERS)))
  zym_benchmark(bench_vrsgate SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_vrsgate.cpp
    LIBS zymsimpeers zymsupport zymplatform ${CMAKE_DL_LIBS})
  if(TARGET bench_vrsgate)
    target_include_directories(bench_vrsgate PRIVATE ${ZYM_ROOT}/include)
    add_dependencies(bench_vrsgate vrsgate pathrouter serialpath)
  endif()
endif()
