# Fails unless building histseg-report alone also places the sample image in the data
# directory: the generated build system must make the tool depend on histseg_sample.
# Reads the build system only; nothing is built.
# Usage: cmake -D GENERATOR=<generator> -D MAKE_PROGRAM=<ninja or make>
#              -D BINARY_DIR=<top build dir> -P sample_dependency_check.cmake
if(GENERATOR MATCHES "Ninja")
  execute_process(COMMAND "${MAKE_PROGRAM}" -C "${BINARY_DIR}" -t query histseg-report
                  OUTPUT_VARIABLE query RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${MAKE_PROGRAM} could not query histseg-report")
  endif()
  # Only the inputs of the tool, not the targets that depend on it.
  string(FIND "${query}" "outputs:" outputs)
  string(SUBSTRING "${query}" 0 ${outputs} inputs)
  if(NOT inputs MATCHES "\n *\\|\\| histseg_sample\n")
    message(FATAL_ERROR "building histseg-report does not place the sample:\n${inputs}")
  endif()
elseif(GENERATOR MATCHES "Makefiles")
  file(STRINGS "${BINARY_DIR}/CMakeFiles/Makefile2" rules
       REGEX "^apps/histseg-report/CMakeFiles/histseg-report\\.dir/all: ")
  if(NOT rules MATCHES "CMakeFiles/histseg_sample\\.dir/all")
    message(FATAL_ERROR "building histseg-report does not place the sample:\n${rules}")
  endif()
else()
  message("skipped: no check for the generator ${GENERATOR}")
  return()
endif()
message(STATUS "building histseg-report places the sample image")
