# The XML reader of the serial-boot plug-ins' framework.
if(TARGET zcf)
zym_fuzz_target(fuzz_zcfxml
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_zcfxml.cpp
  LIBS zcf
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/zcfxml)
endif()
