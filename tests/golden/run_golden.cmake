# Runs the tool with the arguments in CASE/args (one per line, run from ROOT)
# and compares standard output and the exit code with CASE/expected.out and
# CASE/expected.code, byte for byte.
file(STRINGS "${CASE}/args" args)
file(READ "${CASE}/expected.code" expected_code)
string(STRIP "${expected_code}" expected_code)
execute_process(
  COMMAND "${TOOL}" ${args}
  WORKING_DIRECTORY "${ROOT}"
  OUTPUT_FILE "${OUT}"
  RESULT_VARIABLE code)
if(NOT code STREQUAL expected_code)
  message(FATAL_ERROR "exit code ${code}, expected ${expected_code}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}" "${CASE}/expected.out"
                RESULT_VARIABLE differs)
if(differs)
  file(READ "${OUT}" got HEX)
  message(FATAL_ERROR "output differs from ${CASE}/expected.out; got (hex): ${got}")
endif()
