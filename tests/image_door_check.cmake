# imageio is the one door to libvips: the batch, the Python module's bindings and
# the programs call none of it and include none of its headers (nor GLib's, nor
# the headers of imageio that name libvips' types), so that nothing above imageio
# depends on how images are decoded.
# Usage: cmake -D ROOT=<project> -D DIRS=src/batch,python/src,apps -P image_door_check.cmake
set(patterns
  "#include <vips/"          # its headers
  "#include <glib"
  "#include \"imageio/(gray_image|jpeg|pnm)\\.hpp\""  # imageio's own, which name its types
  "vips::"                   # its C++ API
  "V(Image|Region|Error)[^A-Za-z]"
  "(^|[^A-Za-z])Vips[A-Z]"   # its C types (VipsImage, ...)
  "vips_[a-z]"               # its C API
  "VIPS_[A-Z]"
  "g_(free|object_|error_)") # GLib, which comes with it

string(REPLACE "," ";" dirs "${DIRS}")
set(violations "")
foreach(dir IN LISTS dirs)
  file(GLOB_RECURSE sources "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.hpp" "${ROOT}/${dir}/*.h"
       "${ROOT}/${dir}/*.c")
  # A folder moved or misspelt would pass unread.
  if(NOT sources)
    message(FATAL_ERROR "no source in ${ROOT}/${dir}")
  endif()
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      foreach(pattern IN LISTS patterns)
        if(line MATCHES "${pattern}")
          string(APPEND violations "  ${source}:${number}: ${line}\n")
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "libvips reached past src/imageio:\n${violations}")
endif()
message(STATUS "no libvips outside src/imageio in: ${dirs}")
