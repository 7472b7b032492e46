# The remote server carries whole module requests on its parallel paths with
# the host side of the dual-port memory handshakes that the module access
# library uses.
set(_dpram ${ZYM_ROOT}/moduleaccess/vrsapi/dpram)
target_sources(zymsimpeers PRIVATE ${_dpram}/dpram_engine.cpp)
target_include_directories(zymsimpeers PRIVATE ${_dpram} ${ZYM_ROOT}/include)
