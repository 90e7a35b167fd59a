# Holds a room's target to the rule of rooms.cmake: a file compiled with the target's
# include path must find a header of every room the room may include, and must fail
# to find one of every other room. So the targets themselves enforce the layers, and
# an include a room may not have does not compile.
# Usage: cmake -D ROOM=read -D "INCLUDES=dir|dir|..." -D "BUILT=room|room|..."
#              -D CXX=c++ -D SOURCE_DIR=<project>/src -D WORK_DIR=<scratch>
#              -P rooms_compile_check.cmake
# BUILT lists the rooms this build has targets for; the others are not probed.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/rooms.cmake")
string(REPLACE "|" ";" include_dirs "${INCLUDES}")
string(REPLACE "|" ";" built "${BUILT}")
set(flags -std=c++20 -E -o /dev/null)
foreach(dir IN LISTS include_dirs)
  list(APPEND flags "-I${dir}")
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
set(probed 0)
foreach(other IN LISTS rooms tools)
  if(NOT other IN_LIST built)
    continue()
  endif()
  # Any header of the room stands for all of them.
  file(GLOB headers RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${other}/*.hpp")
  list(SORT headers)
  list(GET headers 0 header)
  set(probe "${WORK_DIR}/${ROOM}_includes_${other}.cpp")
  file(WRITE "${probe}" "#include \"${header}\"\n")
  execute_process(COMMAND "${CXX}" ${flags} "${probe}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  histseg_room_may_include(${ROOM} ${other} allowed)
  string(REGEX MATCH "${header}[^\n]*(No such file|not found)" not_found "${output}")
  if(allowed AND NOT status EQUAL 0)
    string(APPEND failures "  ${ROOM} may include ${header}, but:\n${output}\n")
  elseif(NOT allowed AND status EQUAL 0)
    string(APPEND failures "  ${ROOM} may not include ${header}, but its target finds it\n")
  elseif(NOT allowed AND NOT not_found)
    string(APPEND failures "  ${ROOM} including ${header} fails otherwise than by not "
                           "finding it:\n${output}\n")
  endif()
  math(EXPR probed "${probed} + 1")
endforeach()
if(failures)
  message(FATAL_ERROR "the target of ${ROOM} and the rule of the rooms disagree:\n${failures}")
endif()
message(STATUS "${ROOM}: the target finds the headers of exactly the rooms it may include "
               "(${probed} rooms probed)")
