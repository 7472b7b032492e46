# The carrier-board package description of the X-family plug-in comes from
# outside, inside a firmware package.
if(TARGET vrx_logic)
  zym_fuzz_target(fuzz_vrx_description SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_vrx_description.cpp LIBS vrx_logic
                  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/vrx_description)
endif()
