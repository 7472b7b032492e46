# Mailbox-command files (.dat) come from outside.
if(TARGET vrsdatfile)
  zym_fuzz_target(fuzz_dat SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dat.cpp LIBS vrsdatfile
                  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dat)
endif()
