# The gateway's replies arrive over a serial line: the slot-selection reply
# and the reply frames of every request kind, through the gateway core.
if(TARGET vrsgate_core)
  zym_fuzz_target(fuzz_vrsgate
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_vrsgate.cpp
    LIBS vrsgate_core
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/vrsgate)
endif()
