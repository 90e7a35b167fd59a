# The rooms of src/ and what each may include, read by the two checks of the layers:
# layers_check.cmake (the include lines of the sources) and rooms_compile_check.cmake
# (what a room's target lets its sources include).
#
# The core's rooms, bottom first: each may include itself and the rooms below it.
set(rooms io read histogram intervals level write main)
# The rooms of the tools: each may include the core and the tools named for it, except
# the pool, which needs nothing of the core.
set(tools pool imageio json objects exports report batch)
set(allowed_pool "")
set(allowed_imageio "")
set(allowed_json "")
set(allowed_objects "")
set(allowed_exports "")
set(allowed_report "")
set(allowed_batch pool imageio json objects exports report)

# histseg_room_may_include(ROOM OTHER OUT_VAR): whether ROOM may include OTHER.
function(histseg_room_may_include room other out_var)
  set(allowed FALSE)
  list(FIND rooms "${room}" room_index)
  list(FIND rooms "${other}" other_index)
  if(room STREQUAL other)
    set(allowed TRUE)
  elseif(room_index GREATER_EQUAL 0)
    if(other_index GREATER_EQUAL 0 AND other_index LESS room_index)
      set(allowed TRUE)
    endif()
  elseif(room STREQUAL "pool")
    set(allowed FALSE)
  elseif(other_index GREATER_EQUAL 0 OR other IN_LIST allowed_${room})
    set(allowed TRUE)
  endif()
  set(${out_var} ${allowed} PARENT_SCOPE)
endfunction()
