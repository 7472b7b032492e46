# The simulated gateway serves whole VRS_ calls on its slot modules with the
# host side of the dual-port memory handshakes, and frames its replies with
# the toolset's CRC-16.
set(_dpram ${ZYM_ROOT}/moduleaccess/vrsapi/dpram)
get_target_property(_sim_sources zymsimpeers SOURCES)
if(NOT "${_dpram}/dpram_engine.cpp" IN_LIST _sim_sources)
  target_sources(zymsimpeers PRIVATE ${_dpram}/dpram_engine.cpp)
endif()
target_include_directories(zymsimpeers PRIVATE ${_dpram} ${ZYM_ROOT}/include)
# The carrier board's XMODEM and YMODEM check their blocks with the
# CRC-16/XMODEM class of support/.
target_link_libraries(zymsimpeers PRIVATE zymsupport)
