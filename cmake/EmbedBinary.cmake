# uze_embed_binary(<target> NAME <name> FILE <path> SIZE <bytes> [HEADER <include>]
#                  [ZERO <first> <last> ...] [BLOCK <first> <last>])
#
# Builds the bytes of one binary file into <target> as
#     extern const unsigned char <name>Data[] = { ... };
# in a .cpp generated at build time (${CMAKE_CURRENT_BINARY_DIR}/embedded/<name>Data.cpp). The file
# is read by a script run as a build step, so a changed file regenerates its .cpp and rebuilds.
# HEADER is included by the generated .cpp; when it declares the array with its size, the compiler
# holds the data to that declaration as well.
#
# Checks made while generating; each failure stops the build with a message naming the file:
#   SIZE   the file holds exactly this many bytes;
#   ZERO   indices <first>..<last> (inclusive, any number of pairs) hold only zero bytes;
#   BLOCK  an image holding a single block <first>..<last>: indices 0 and 1 hold a big-endian
#          address inside the block, and every other byte outside the block is zero.
# Numbers may be given in decimal or as 0x... hexadecimal.

set(UZE_EMBED_BINARY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedBinaryScript.cmake)

function(uze_embed_binary target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "NAME;FILE;SIZE;HEADER" "ZERO;BLOCK")
  foreach(required NAME FILE SIZE)
    if(NOT DEFINED ARG_${required})
      message(FATAL_ERROR "uze_embed_binary: ${required} missing")
    endif()
  endforeach()
  list(LENGTH ARG_ZERO zeroCount)
  math(EXPR zeroOdd "${zeroCount} % 2")
  list(LENGTH ARG_BLOCK blockCount)
  if(zeroOdd OR NOT (blockCount EQUAL 0 OR blockCount EQUAL 2))
    message(FATAL_ERROR "uze_embed_binary(${ARG_NAME}): ZERO and BLOCK take pairs <first> <last>")
  endif()
  if(NOT EXISTS ${ARG_FILE})
    message(FATAL_ERROR "Payload file missing: ${ARG_FILE} (expected ${ARG_SIZE} bytes)")
  endif()

  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_NAME}Data.cpp)
  # Lists travel to the script with ',' instead of ';'.
  string(REPLACE ";" "," zero "${ARG_ZERO}")
  string(REPLACE ";" "," block "${ARG_BLOCK}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_FILE} -DOUTPUT=${output} -DNAME=${ARG_NAME}
            -DSIZE=${ARG_SIZE} -DHEADER=${ARG_HEADER} -DZERO=${zero} -DBLOCK=${block}
            -P ${UZE_EMBED_BINARY_SCRIPT}
    DEPENDS ${ARG_FILE} ${UZE_EMBED_BINARY_SCRIPT}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
