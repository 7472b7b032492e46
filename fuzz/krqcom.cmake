# The answer lines of a gateway (or of whatever sits on the COM port) reach
# krqcom.so's reply parser.
if(TARGET krqcomcore)
  zym_fuzz_target(fuzz_krqcom_reply
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_krqcom_reply.cpp
    LIBS krqcomcore
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/krqcom_reply)
endif()
