# Replies and mail telegrams arrive from whatever sits on the serial line.
if(TARGET zymsupport)
  # The frame sources are compiled in, so a libFuzzer build instruments them.
  zym_fuzz_target(fuzz_vrcwire
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_vrcwire.cpp
            ${ZYM_ROOT}/vrcwire/src/telegram.cpp
    LIBS zymsupport
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/vrcwire)
  target_include_directories(fuzz_vrcwire PRIVATE ${ZYM_ROOT}/vrcwire/src ${ZYM_ROOT}/include)
endif()
