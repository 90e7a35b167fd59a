# The exports of histseg-batch read back by other readers (Debian: python3-shapely,
# python3-zarr, python3-tifffile, python3-pil, python3-pytest), with Debian's
# interpreter unless another was chosen for the project.
if(DEFINED Python_EXECUTABLE)
  set(histseg_exports_python "${Python_EXECUTABLE}")
elseif(EXISTS "/usr/bin/python3")
  set(histseg_exports_python "/usr/bin/python3")
endif()
set(histseg_exports_python_ok 1)
if(histseg_exports_python)
  execute_process(COMMAND "${histseg_exports_python}" -c
                          "import numpy, PIL, pytest, shapely, zarr, tifffile"
                  RESULT_VARIABLE histseg_exports_python_ok OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT histseg_exports_python_ok EQUAL 0)
  message(STATUS "histseg_exports: the round trip not registered (needs python3-numpy "
                 "python3-pil python3-pytest python3-shapely python3-zarr python3-tifffile)")
  return()
endif()
add_test(NAME exports_round_trip
         COMMAND "${histseg_exports_python}" -m pytest -q -p no:cacheprovider
                 "${CMAKE_CURRENT_LIST_DIR}/test_round_trip.py")
set(histseg_exports_env "HISTSEG_BATCH=$<TARGET_FILE:histseg-batch>;PYTHONDONTWRITEBYTECODE=1")
if(TARGET histseg_python)
  string(APPEND histseg_exports_env ";PYTHONPATH=${CMAKE_BINARY_DIR}/python")
endif()
set_tests_properties(exports_round_trip PROPERTIES ENVIRONMENT "${histseg_exports_env}"
                                                   LABELS "batch;objects" TIMEOUT 600)
