# Package descriptions come inside firmware packages from outside; the
# support library's reader and the id-text conversions must take any bytes.
if(TARGET zymsupport)
  zym_fuzz_target(fuzz_package_description
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_package_description.cpp
    LIBS zymsupport
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/package_description)
endif()
