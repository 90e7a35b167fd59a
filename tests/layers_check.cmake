# The rooms of the library, bottom first, and the rooms of the tools above them. A
# source may include headers of its own room and of the rooms below it, never of a
# room above: the stages never reach up to the driver, nothing in the core reaches
# the tools built on it, and among the tools each room includes only the rooms it
# is built on (image files know nothing of batches, reports or objects).
# Usage: cmake -D SOURCE_DIR=<project>/src -P layers_check.cmake
include("${CMAKE_CURRENT_LIST_DIR}/rooms.cmake")

set(violations "")
macro(check_room room above)
  file(GLOB sources "${SOURCE_DIR}/${room}/*.cpp" "${SOURCE_DIR}/${room}/*.hpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      foreach(name IN ITEMS ${above})
        if(line MATCHES "^#include \"${name}/")
          string(APPEND violations "  ${source}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endmacro()

list(LENGTH rooms room_count)
math(EXPR last "${room_count} - 1")
foreach(index RANGE ${last})
  list(GET rooms ${index} room)
  set(above ${tools})
  math(EXPR next "${index} + 1")
  if(next LESS_EQUAL last)
    foreach(higher RANGE ${next} ${last})
      list(GET rooms ${higher} name)
      list(APPEND above ${name})
    endforeach()
  endif()
  check_room(${room} "${above}")
endforeach()

foreach(tool IN LISTS tools)
  set(forbidden ${tools})
  list(REMOVE_ITEM forbidden ${tool} ${allowed_${tool}})
  # The pool is the one tool room that needs nothing of the core.
  if(tool STREQUAL "pool")
    list(APPEND forbidden ${rooms} histseg)
  endif()
  check_room(${tool} "${forbidden}")
endforeach()

if(violations)
  message(FATAL_ERROR "includes that reach a room above:\n${violations}")
endif()
message(STATUS "every room includes only itself and the rooms below it")
