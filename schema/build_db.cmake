# Builds the template database into a temporary file and moves it into place, so a failed
# build never leaves a half-made template.
find_program(SQLITE3 sqlite3 REQUIRED)
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
set(tmp ${OUT}.tmp)
file(REMOVE ${tmp})
foreach(sql IN LISTS SQL_FILES)
  execute_process(COMMAND ${SQLITE3} -bail ${tmp} ".read \"${sql}\""
                  WORKING_DIRECTORY ${DATA_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE ${tmp})
    message(FATAL_ERROR "${sql}: ${err}")
  endif()
endforeach()
file(RENAME ${tmp} ${OUT})
