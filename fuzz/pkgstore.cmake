# Firmware packages come from outside: cabinet extraction from memory, and the
# package description reader.
if(TARGET pkgstorecore)
  zym_fuzz_target(fuzz_pkgstore_cab SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pkgstore_cab.cpp LIBS pkgstorecore
                  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pkgstore/cab)
  zym_fuzz_target(fuzz_pkgstore_description SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pkgstore_description.cpp
                  LIBS pkgstorecore CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pkgstore/description)
endif()
