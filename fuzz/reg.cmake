# The .reg hive parser reads files anyone with write access to a hive may edit.
zym_fuzz_target(fuzz_reg SOURCES ${ZYM_ROOT}/fuzz/fuzz_reg.cpp LIBS zymplatform CORPUS ${ZYM_ROOT}/fuzz/corpus/reg)
target_include_directories(fuzz_reg PRIVATE ${ZYM_ROOT}/platform/src)
if(ZYM_LIBFUZZER)
  # The parser itself must carry the fuzzer's coverage instrumentation.
  target_sources(fuzz_reg PRIVATE ${ZYM_ROOT}/platform/src/registry_text.cpp)
endif()
