# Makes one manual page: fills the scdoc source's markers, runs scdoc and
# compresses the page as Debian keeps them (gzip -9, no name or time inside).
#
#   cmake -DSOURCE=x.1.scd -DOUTPUT=x.1 -DSCDOC=scdoc -DVERSION=1.0.0
#         [-DFRAGMENTS=MARKER=FILE|...] -P make_page.cmake
#
# A line that holds only @MARKER@ is replaced by FILE; @VERSION@ anywhere by
# the version. The page and OUTPUT.gz are written whole, or not at all.
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE}" text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
string(REPLACE "|" ";" FRAGMENTS "${FRAGMENTS}")
foreach(fragment IN LISTS FRAGMENTS)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" ok "${fragment}")
  if(NOT ok)
    message(FATAL_ERROR "make_page: bad fragment \"${fragment}\" (MARKER=FILE)")
  endif()
  file(READ "${CMAKE_MATCH_2}" part)
  string(REPLACE "@${CMAKE_MATCH_1}@\n" "${part}" text "${text}")
endforeach()
string(REGEX MATCH "@[A-Z_]+@" left "${text}")
if(left)
  message(FATAL_ERROR "make_page: ${SOURCE} still holds ${left} after filling it in")
endif()

file(WRITE "${OUTPUT}.scd" "${text}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${OUTPUT}.scd" OUTPUT_FILE "${OUTPUT}.tmp"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "scdoc refused ${SOURCE}: ${err}")
endif()
# The man macros turn hyphenation back on at .TH; options and paths must
# never be broken at a hyphen.
file(READ "${OUTPUT}.tmp" page)
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n" page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
execute_process(COMMAND gzip -9nkf "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_page: gzip failed on ${OUTPUT}")
endif()
