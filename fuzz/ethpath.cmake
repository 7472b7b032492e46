# Discovery answers and reply frames of the remote path server arrive from the
# network. The parser sources are compiled in, so a libFuzzer build instruments
# them.
if(TARGET ethpath_core)
  zym_fuzz_target(fuzz_ethpath
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ethpath.cpp
            ${ZYM_ROOT}/providers/ethpath/src/discovery.cpp
            ${ZYM_ROOT}/providers/ethpath/src/reply_frame.cpp
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ethpath)
  target_include_directories(fuzz_ethpath PRIVATE ${ZYM_ROOT}/providers/ethpath/src ${ZYM_ROOT}/include)
endif()
