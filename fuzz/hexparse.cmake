# The Intel hex reader of the hexparse file handler.
if(TARGET hexparse_core)
zym_fuzz_target(fuzz_hexparse
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_hexparse.cpp
  LIBS hexparse_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/hexparse)
endif()
