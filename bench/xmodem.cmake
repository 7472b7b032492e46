# XMODEM-CRC of a 32 KiB file to the simulated boot monitor paced at 57600
# baud, against the same paced board draining the same blocks back to back.
if(TARGET vrxser AND TARGET zymsimpeers AND (NOT ZYM_SIM_PEERS OR "xgateway" IN_LIST ZYM_SIM_PEERS))
  zym_benchmark(bench_xmodem SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_xmodem.cpp LIBS vrxser zymsimpeers)
endif()
