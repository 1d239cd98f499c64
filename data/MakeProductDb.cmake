# cmake -DSQLCIPHER=... -DKEY=... -DSQL=in.sql -DOUTPUT=out.db
#       -DPYTHON=python3 -DSETTLE=settle-sqlcipher-db.py -P MakeProductDb.cmake
# The shell gets the key first, then the SQL, on its standard input; it stops
# at the first error so that a broken SQL text fails the build. The file is
# then re-encrypted reproducibly and read back through the shell.
foreach(var SQLCIPHER KEY SQL OUTPUT PYTHON SETTLE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeProductDb: ${var} not set")
  endif()
endforeach()

get_filename_component(out_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
file(REMOVE ${OUTPUT})

# Runs the shell on the file with the key, then `statements`.
function(run_shell statements)
  set(input ${OUTPUT}.input.sql)
  file(WRITE ${input} "PRAGMA key='${KEY}';\n${statements}\n")
  execute_process(COMMAND ${SQLCIPHER} -bail ${OUTPUT}
    INPUT_FILE ${input}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  file(REMOVE ${input})
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

file(READ ${SQL} sql_text)
run_shell("${sql_text}")
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "sqlcipher failed on ${SQL} (${rc}): ${err}")
endif()

execute_process(COMMAND ${PYTHON} ${SETTLE} ${KEY} ${OUTPUT}
  RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "re-encrypting ${OUTPUT} failed (${rc}): ${err}")
endif()

# The shell must still read every page with the key.
run_shell("PRAGMA integrity_check;")
if(NOT rc EQUAL 0 OR NOT out MATCHES "^ok\n?$")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${OUTPUT} does not read back after re-encrypting (${rc}): ${out}${err}")
endif()
