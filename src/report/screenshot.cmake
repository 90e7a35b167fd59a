# Makes the README's screenshot: the report of the bundled sample, rendered by
# headless Chromium. Run through the report-screenshot target, which passes
#   REPORT_TOOL  the histseg-report executable
#   SAMPLE       the bundled blood_cells.txt
#   WORK_DIR     a scratch directory (emptied first)
#   OUTPUT       the PNG to write
# Chromium is looked up on PATH, or taken from the CHROMIUM variable.
foreach(var REPORT_TOOL SAMPLE WORK_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "screenshot.cmake needs -D ${var}=...")
  endif()
endforeach()

if(NOT CHROMIUM)
  find_program(CHROMIUM NAMES chromium chromium-browser)
endif()
if(NOT CHROMIUM)
  message(FATAL_ERROR "no chromium found on PATH (on Debian: apt-get install chromium)")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/data" "${WORK_DIR}/profile")
file(COPY_FILE "${SAMPLE}" "${WORK_DIR}/data/blood_cells.txt")

# A relative data directory, so that the page shows "data/" and not this machine's path.
execute_process(COMMAND "${REPORT_TOOL}" "data/"
                WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "histseg-report failed with status ${status}")
endif()

# The sandbox cannot start as root; anyone else keeps it.
set(sandbox "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  set(sandbox "--no-sandbox")
endif()

execute_process(
  COMMAND "${CHROMIUM}" --headless --disable-gpu --disable-quic --no-first-run
          --disable-background-networking --disable-component-update --disable-sync
          --hide-scrollbars ${sandbox} "--user-data-dir=${WORK_DIR}/profile"
          --window-size=1320,1395 "--screenshot=${OUTPUT}"
          "file://${WORK_DIR}/data/report.html"
  RESULT_VARIABLE status
  OUTPUT_QUIET ERROR_QUIET
  TIMEOUT 120)
if(NOT status EQUAL 0 OR NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "chromium could not take the screenshot (status ${status})")
endif()
message(STATUS "wrote ${OUTPUT}")
