# Builds the keyed database file from the schema with the sqlcipher shell.
# Called as: cmake -DSQLCIPHER=<shell> -DSCHEMA=<schema.sql> -DOUTPUT=<file>
#                  -DPASSWORD=<key> -P BuildDatabaseFile.cmake
# The shell writes a temporary file, which is renamed over the output only
# when every statement succeeded, so a failed build leaves no half file.
foreach(var SQLCIPHER SCHEMA OUTPUT PASSWORD)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "BuildDatabaseFile: ${var} not set")
  endif()
endforeach()

set(tmp "${OUTPUT}.tmp")
file(REMOVE "${tmp}" "${tmp}-journal" "${tmp}-wal" "${tmp}-shm")
get_filename_component(outdir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${outdir}")

string(REPLACE "'" "''" quoted "${PASSWORD}")
execute_process(
  COMMAND "${SQLCIPHER}" -bail -batch -cmd "PRAGMA key = '${quoted}';" "${tmp}"
  INPUT_FILE "${SCHEMA}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  file(REMOVE "${tmp}" "${tmp}-journal")
  message(FATAL_ERROR "Building ${OUTPUT} from ${SCHEMA} failed (${rc}): ${err}")
endif()

# Read it back with the key, so a file the program cannot open never ships.
execute_process(
  COMMAND "${SQLCIPHER}" -bail -batch -cmd "PRAGMA key = '${quoted}';" "${tmp}"
          "SELECT count(*) FROM users WHERE UserName = 'Public';"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
string(STRIP "${out}" out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "1")
  file(REMOVE "${tmp}")
  message(FATAL_ERROR "Checking ${tmp} failed (${rc}): ${out} ${err}")
endif()

file(CHMOD "${tmp}" PERMISSIONS OWNER_READ OWNER_WRITE)
file(RENAME "${tmp}" "${OUTPUT}")
