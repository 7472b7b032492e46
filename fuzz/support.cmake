# S-record parsing and the S020 header checks of the support library.
if(TARGET zymsupport)
zym_fuzz_target(fuzz_s19
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_s19.cpp
  LIBS zymsupport
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/s19)
endif()
