cmake_minimum_required(VERSION 3.25)

# Checks that each folder of the sources includes only itself and the folders of the layers below
# it: a layer calls only the layers below it.
#
#   cmake -DUZE_SOURCE_DIR=<src> -P CheckLayers.cmake
#
# Reads every #include "folder/..." (and <folder/...>) of the .h and .cpp files under the source
# folder; an include names a folder when its first part is a folder of the sources. Fails, listing
# each offending line, when a folder includes a folder of its own layer or of one above, or when a
# folder of the sources has no layer in the table.

# The layers, bottom first. The folders of one layer (separated by spaces) are siblings: they do
# not include each other.
set(UZE_LAYERS
  "hooks"              # what the core needs from the program above it: notices, event processing
  "serial"             # the port record, presets, line control, the platform back ends
  "protocol firmware"  # service frames and block writes; the payloads and section maps
  "upgrade"            # the procedures and the UI seam
  "records"            # the record of every attempt
  "app forms"          # the programs' shared side: options, the trace of the line, interruption;
                       # what the windows are, for both toolkits
  "ui win32ui cli"     # the windowed program (Qt; native Win32) and the terminal program
)

if(NOT UZE_SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers.cmake: set UZE_SOURCE_DIR to the folder of the sources")
endif()

# The level of each folder: LEVEL_<folder>.
set(level 0)
foreach(layer IN LISTS UZE_LAYERS)
  math(EXPR level "${level} + 1")
  string(REPLACE " " ";" folders "${layer}")
  foreach(folder IN LISTS folders)
    set(LEVEL_${folder} ${level})
  endforeach()
endforeach()

set(faults "")
file(GLOB entries RELATIVE ${UZE_SOURCE_DIR} ${UZE_SOURCE_DIR}/*)
set(sourceFolders "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${UZE_SOURCE_DIR}/${entry})
    list(APPEND sourceFolders ${entry})
  endif()
endforeach()
list(SORT sourceFolders)

foreach(folder IN LISTS sourceFolders)
  file(GLOB_RECURSE sources RELATIVE ${UZE_SOURCE_DIR} ${UZE_SOURCE_DIR}/${folder}/*.h
       ${UZE_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    continue()
  endif()
  if(NOT DEFINED LEVEL_${folder})
    list(APPEND faults "folder ${folder}/ has no layer in the table of tests/layers/CheckLayers.cmake")
    continue()
  endif()
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS ${UZE_SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^/\">]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^/\">]+)/.*$" "\\1" target "${line}")
      if(target STREQUAL folder OR NOT target IN_LIST sourceFolders)
        continue()
      endif()
      string(STRIP "${line}" line)
      # A folder without a layer is reported once, for itself.
      if(DEFINED LEVEL_${target} AND NOT LEVEL_${target} LESS LEVEL_${folder})
        list(APPEND faults "${source}: ${line}: ${folder}/ may include only the layers below it")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  foreach(fault IN LISTS faults)
    message(NOTICE "${fault}")
  endforeach()
  list(LENGTH faults count)
  message(FATAL_ERROR "${count} include(s) or folder(s) against the layers")
endif()
message(STATUS "Every include of ${UZE_SOURCE_DIR} goes down the layers")
