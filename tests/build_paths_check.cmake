# Fails when an installed program names a directory of the build or of the sources,
# as `strings` would show it; and, so that a scan that sees nothing cannot pass, when
# the build tree's histseg does not name its data directory.
# Usage: cmake -D "INSTALLED=exe|exe|..." -D BUILD_TREE_EXE=<build>/histseg
#              -D BUILD_DATA_DIR=<dir> -D "PATHS=dir|dir" -P build_paths_check.cmake
string(REPLACE "|" ";" programs "${INSTALLED}")
string(REPLACE "|" ";" paths "${PATHS}")

# Whether the printable strings of `file` contain `text`.
function(names file text out_var)
  file(STRINGS "${file}" strings)
  set(found FALSE)
  foreach(s IN LISTS strings)
    string(FIND "${s}" "${text}" at)
    if(at GREATER_EQUAL 0)
      set(found TRUE)
      break()
    endif()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

names("${BUILD_TREE_EXE}" "${BUILD_DATA_DIR}" found)
if(NOT found)
  message(FATAL_ERROR "the scan does not find ${BUILD_DATA_DIR} in ${BUILD_TREE_EXE}")
endif()
set(offenders "")
foreach(program IN LISTS programs)
  foreach(path IN LISTS paths)
    names("${program}" "${path}" found)
    if(found)
      string(APPEND offenders "  ${program} names ${path}\n")
    endif()
  endforeach()
endforeach()
if(offenders)
  message(FATAL_ERROR "installed programs that name the build:\n${offenders}")
endif()
message(STATUS "no installed program names ${PATHS}")
