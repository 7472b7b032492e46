# The version-note reader takes library files, which may be anything.
if(TARGET zymplatform)
  zym_fuzz_target(fuzz_version
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_version.cpp
    LIBS zymplatform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/version)
endif()
