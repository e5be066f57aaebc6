# Runs aurelo-replay on one pointer path.
#   MODE=golden: file argument, output must equal EXPECTED byte for byte
#   MODE=stdin:  the path on standard input, output must equal EXPECTED
#   MODE=bad:    must exit non-zero (not by a signal) with a message on stderr
#                and print no trace at all
cmake_minimum_required(VERSION 3.25)

if(MODE STREQUAL "stdin")
  execute_process(COMMAND ${TOOL} INPUT_FILE ${INPUT}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${TOOL} ${INPUT}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
endif()

if(MODE STREQUAL "bad")
  if(NOT rc MATCHES "^[0-9]+$")
    message(FATAL_ERROR "aurelo-replay died: ${rc}\n${err}")
  endif()
  if(rc EQUAL 0)
    message(FATAL_ERROR "aurelo-replay accepted malformed input ${INPUT}")
  endif()
  if(NOT err MATCHES "^aurelo-replay: ")
    message(FATAL_ERROR "no clear message on stderr, got: '${err}'")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "a trace was printed for malformed input:\n${out}")
  endif()
  message(STATUS "rejected as expected: ${err}")
  return()
endif()

if(NOT rc EQUAL 0)
  message(FATAL_ERROR "aurelo-replay failed (${rc}): ${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected stderr: ${err}")
endif()
file(READ ${EXPECTED} expected)
if(NOT out STREQUAL expected)
  string(RANDOM LENGTH 8 tag)
  set(actual_file ${CMAKE_CURRENT_BINARY_DIR}/replay-actual-${tag}.trace)
  file(WRITE ${actual_file} "${out}")
  execute_process(COMMAND diff -u ${EXPECTED} ${actual_file} OUTPUT_VARIABLE d)
  string(SUBSTRING "${d}" 0 4000 d)
  message(FATAL_ERROR "trace differs from ${EXPECTED} (actual in ${actual_file}):\n${d}")
endif()
