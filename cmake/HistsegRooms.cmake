# The rooms of src/ as targets. Sources name the project's headers by their path from
# src/ ("read/reader.hpp"), so putting src/ itself on an include path would let every
# room reach every other. Each room gets an include root of its own instead: a
# directory of the build tree that holds one entry, a link named after the room to
# its folder in src/. A target sees the roots of the rooms it links, and an include
# of any other room is not found.

# histseg_room_root(ROOM OUT_VAR): makes the include root of ROOM and names it.
function(histseg_room_root room out_var)
  set(root "${PROJECT_BINARY_DIR}/rooms/${room}")
  if(NOT IS_SYMLINK "${root}/${room}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${room}" "${root}/${room}" SYMBOLIC)
  endif()
  set(${out_var} "${root}" PARENT_SCOPE)
endfunction()

# histseg_room(TARGET ROOM): gives TARGET the include root of ROOM, for its own
# sources and for every target that links it.
function(histseg_room target room)
  histseg_room_root(${room} root)
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
  set_property(GLOBAL APPEND PROPERTY HISTSEG_ROOM_TARGETS "${room}=${target}")
endfunction()

# The optional parts: HISTSEG_BUILD_<PART> is AUTO (built when what it needs is
# found), ON (needed: the configure stops when something is missing) or OFF.
function(histseg_optional part doc)
  set(HISTSEG_BUILD_${part} AUTO CACHE STRING "${doc}: AUTO (when found), ON or OFF")
  set_property(CACHE HISTSEG_BUILD_${part} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# histseg_optional_missing(PART WHAT PACKAGES...): PART cannot be built for lack of
# PACKAGES (Debian names). Stops the configure when PART was asked for with ON, else
# says so and leaves PART out.
function(histseg_optional_missing part what)
  list(JOIN ARGN ", " packages)
  set(option "HISTSEG_BUILD_${part}")
  if(NOT "${${option}}" STREQUAL "AUTO" AND ${option})
    message(FATAL_ERROR "${what}: -D${option}=${${option}}, but it needs "
                        "what is missing: install ${packages}")
  endif()
  message(STATUS "${what}: not built (install ${packages})")
endfunction()
