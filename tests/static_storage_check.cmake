# Fails when a library (the core, the pool) holds writable static storage: any data
# (d, D) or bss (b, B) symbol other than the vtables and type descriptions the
# compiler emits.
# Usage: cmake -D NM=nm -D LIBRARY=libhistseg.a -P static_storage_check.cmake
execute_process(COMMAND "${NM}" -C "${LIBRARY}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(offenders "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ [bBdD] (.*)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^(vtable for|typeinfo for|typeinfo name for) ")
      string(APPEND offenders "  ${line}\n")
    endif()
  endif()
endforeach()
if(offenders)
  message(FATAL_ERROR "writable static storage in ${LIBRARY}:\n${offenders}")
endif()
message(STATUS "${LIBRARY}: no writable static storage")
