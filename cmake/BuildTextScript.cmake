# Build step that names the build for the windows' "About": the commit the sources were built from
# and its date, from git when the sources are a git checkout. Writes OUTPUT only when its text
# changes, so that only what includes it is built again.
#   cmake -DSOURCE_DIR=<sources> -DOUTPUT=<header> -P BuildTextScript.cmake

set(build "not from a git checkout")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%h,%cd --date=short --abbrev=10
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND commit MATCHES "^([0-9a-f]+),(.*)$")
    set(build "${CMAKE_MATCH_1} of ${CMAKE_MATCH_2}")
    # Sources that differ from the commit say so.
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} diff --quiet HEAD -- RESULT_VARIABLE changed ERROR_QUIET)
    if(changed EQUAL 1)
      string(APPEND build ", changed")
    endif()
  endif()
endif()

set(text "#pragma once
// Written by the build (cmake/BuildTextScript.cmake); not to be edited.

inline constexpr char BuildText[] = \"${build}\";
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
