# Copies SRC into DEST_DIR as blood_cells.txt unless a file of that name exists.
file(MAKE_DIRECTORY "${DEST_DIR}")
if(NOT EXISTS "${DEST_DIR}blood_cells.txt")
  file(COPY_FILE "${SRC}" "${DEST_DIR}blood_cells.txt")
endif()
