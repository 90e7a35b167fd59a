# The optional parts: left at AUTO, a part whose packages are missing is left out and
# the configure goes on; asked for with ON, the configure stops and names the Debian
# packages to install. Packages are hidden with CMAKE_DISABLE_FIND_PACKAGE_<name>.
# Usage: cmake -D SOURCE_DIR=<project> -D WORK_DIR=<scratch> -D GENERATOR=Ninja
#        -P optional_parts_check.cmake
# Each case: the name, the options (separated by commas), whether the configure must succeed, and a text
# its output must hold.
set(cases
  "report_asked|-DHISTSEG_BUILD_REPORT=ON,-DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON|fails|install libpng-dev"
  "report_auto|-DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON|succeeds|histseg-report: not built (install libpng-dev)"
  "batch_asked|-DHISTSEG_BUILD_BATCH=ON,-DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON|fails|install libcli11-dev"
  "batch_asked_no_image_files|-DHISTSEG_BUILD_BATCH=ON,-DHISTSEG_BUILD_IMAGEIO=OFF|fails|needs the image files"
  "python_asked|-DHISTSEG_BUILD_PYTHON=ON,-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON|fails|install python3-dev, pybind11-dev")
set(failures "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 options)
  list(GET fields 2 outcome)
  list(GET fields 3 expected)
  string(REPLACE "," ";" options "${options}")
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}"
                          -DHISTSEG_BUILD_TESTS=OFF ${options}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE "\n" " " flat "${output}")
  string(REGEX REPLACE " +" " " flat "${flat}")
  string(FIND "${flat}" "${expected}" at)
  if(outcome STREQUAL "fails" AND status EQUAL 0)
    string(APPEND failures "  ${name}: the configure went on\n")
  elseif(outcome STREQUAL "succeeds" AND NOT status EQUAL 0)
    string(APPEND failures "  ${name}: the configure stopped:\n${output}\n")
  elseif(at LESS 0)
    string(APPEND failures "  ${name}: no \"${expected}\" in:\n${output}\n")
  endif()
  file(REMOVE_RECURSE "${dir}")
endforeach()
if(failures)
  message(FATAL_ERROR "optional parts:\n${failures}")
endif()
message(STATUS "optional parts: AUTO leaves out what is missing, ON stops and names it")
