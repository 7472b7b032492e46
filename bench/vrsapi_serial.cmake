# A mail round trip through vrsapi.so, the router and the serial provider to
# the simulated S-family module on a pseudo-terminal, against bare
# TP_SerialWrite and TP_SerialRead of the same frames on the same path and peer.
if(TARGET vrsapi AND TARGET pathrouter AND TARGET serialpath AND TARGET zymsimpeers
   AND (NOT ZYM_SIM_PEERS OR "smodule" IN_LIST ZYM_SIM_PEERS))
  zym_benchmark(bench_vrsapi_serial
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_vrsapi_serial.cpp ${ZYM_ROOT}/moduleaccess/vrsapi/src/serial_frame.cpp
    LIBS zymsimpeers zymsupport zymplatform ${CMAKE_DL_LIBS})
  if(TARGET bench_vrsapi_serial)
    target_include_directories(bench_vrsapi_serial PRIVATE ${ZYM_ROOT}/include ${ZYM_ROOT}/moduleaccess/vrsapi/src)
    add_dependencies(bench_vrsapi_serial vrsapi pathrouter serialpath)
  endif()
endif()
