# Fuzz targets.
#
# kel_fuzz_target(name ENTRY function HEADER file CORPUS folder LIBS ...)
# One parser's fuzz entry, `int function(const uint8_t*, size_t)` declared in HEADER and built
# into LIBS. With KEL_FUZZ on, bin/fuzz_<name> is a libFuzzer program that calls it for every
# input, and "name corpus-folder" joins fuzz-targets.txt in the build folder, the list that
# scripts/fuzz.sh runs. CORPUS holds the seeds and every input that once crashed (crash-*).
# The ordinary build adds nothing here: the module's own tests replay CORPUS through the same
# entry (ReplayCorpus, tests/support/fuzz_replay.h).
set(KEL_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
if(KEL_FUZZ)
  file(WRITE ${KEL_FUZZ_LIST} "")
  add_custom_target(kel_fuzz)
endif()

function(kel_fuzz_target name)
  if(NOT KEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "ENTRY;HEADER;CORPUS" "LIBS" ${ARGN})
  add_executable(fuzz_${name} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_target.cpp)
  target_compile_definitions(fuzz_${name} PRIVATE
    KEL_FUZZ_HEADER="${F_HEADER}" KEL_FUZZ_ENTRY=${F_ENTRY})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(kel_fuzz fuzz_${name})
  file(APPEND ${KEL_FUZZ_LIST} "${name} ${F_CORPUS}\n")
endfunction()
