# Runs the tool with the arguments in CASE/args (one per line, run from ROOT)
# and compares standard output and the exit code with CASE/expected.out and
# CASE/expected.code, byte for byte, and standard error with CASE/expected.err
# (empty when the case has none). EMULATOR, when set, runs the tool (wine for
# a Windows build), and its own lines on standard error are left out.
# The lines are taken raw, so that an argument may hold control bytes (no
# line feed, semicolon or square bracket, which a CMake list cannot carry).
file(READ "${CASE}/args" args)
string(REGEX REPLACE "\n$" "" args "${args}")
string(REPLACE "\n" ";" args "${args}")
file(READ "${CASE}/expected.code" expected_code)
string(STRIP "${expected_code}" expected_code)
set(expected_err "")
if(EXISTS "${CASE}/expected.err")
  file(READ "${CASE}/expected.err" expected_err)
endif()

# One run of the tool; `failure` is empty when it gave what the case expects.
function(run_case failure)
  execute_process(
    COMMAND ${EMULATOR} "${TOOL}" ${args}
    WORKING_DIRECTORY "${ROOT}"
    OUTPUT_FILE "${OUT}"
    ERROR_VARIABLE err
    RESULT_VARIABLE code)
  if(EMULATOR)
    # wine's own lines (its notes on a fresh prefix, its debug channels, its
    # client's complaints about its server's socket) are not the tool's; every
    # other byte is compared.
    # A line of wine's goes with its own line feed, if it has one; the line feed
    # in front of it stays, so that the line before keeps its end. Matches do
    # not overlap, so the removal repeats for wine's lines that follow each other.
    set(err "\n${err}")
    set(wine_line "\n(wine: |wine client error:|[0-9a-f]+:(fixme|err|warn|trace):)[^\n]*\n?")
    while(err MATCHES "${wine_line}")
      string(REGEX REPLACE "${wine_line}" "\n" err "${err}")
    endwhile()
    string(SUBSTRING "${err}" 1 -1 err)
  endif()
  set(${failure} "" PARENT_SCOPE)
  if(NOT code STREQUAL expected_code)
    set(${failure} "exit code ${code}, expected ${expected_code}; standard error [${err}]"
        PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}" "${CASE}/expected.out"
                  RESULT_VARIABLE differs)
  if(differs)
    file(READ "${OUT}" got HEX)
    set(${failure}
        "output differs from ${CASE}/expected.out; got (hex): ${got}; standard error [${err}]"
        PARENT_SCOPE)
    return()
  endif()
  if(NOT err STREQUAL expected_err)
    set(${failure} "standard error differs: got [${err}], expected [${expected_err}]" PARENT_SCOPE)
  endif()
endfunction()

run_case(failure)
# Under wine, on a busy machine, a process now and then starts without its
# console and ends at once; the tool's own faults come back on a second run.
if(failure AND EMULATOR)
  message(STATUS "first run under ${EMULATOR}: ${failure}; running it again")
  run_case(failure)
endif()
if(failure)
  message(FATAL_ERROR "${failure}")
endif()
