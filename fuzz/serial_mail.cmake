# Serial replies come from whatever sits at the far end of a line: vrsapi's
# mail reply frames and the direct route's 290-byte frames. The parser
# sources are compiled in, so a libFuzzer build instruments them.
if(TARGET vrsapi AND TARGET trelvo_logic)
  zym_fuzz_target(fuzz_serial_mail
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_serial_mail.cpp
            ${ZYM_ROOT}/moduleaccess/vrsapi/src/serial_frame.cpp
            ${ZYM_ROOT}/trelvo/src/direct_frame.cpp
    LIBS zymsupport
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/serial_mail)
  target_include_directories(fuzz_serial_mail PRIVATE ${ZYM_ROOT}/moduleaccess/vrsapi/src ${ZYM_ROOT}/trelvo/src
                             ${ZYM_ROOT}/include)
endif()
