# Module answers and status texts arrive from anyone on the local network.
if(TARGET zicpcore)
  # The wire sources are compiled in, so a libFuzzer build instruments them.
  zym_fuzz_target(fuzz_zicp
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_zicp.cpp
            ${ZYM_ROOT}/zicp/wire_text.cpp
            ${ZYM_ROOT}/zicp/datagram_kind.cpp
            ${ZYM_ROOT}/zicp/module_answer.cpp
            ${ZYM_ROOT}/zicp/configure_text.cpp
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/zicp)
  target_include_directories(fuzz_zicp PRIVATE ${ZYM_ROOT}/zicp ${ZYM_ROOT}/include)
endif()
