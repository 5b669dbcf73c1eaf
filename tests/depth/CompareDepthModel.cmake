# Regenerates the depth network and compares it byte for byte with the one
# the project ships. A network put in its place by hand (a real depth model's
# export) is not the generator's: the comparison is skipped then.
file(READ ${SHIPPED} head LIMIT 256 HEX)
string(HEX "stereovane-make-depth-model" producer)
string(FIND "${head}" "${producer}" found)
if(found EQUAL -1)
  message("a different depth network is installed: ${SHIPPED}")
  return()
endif()
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${OUTPUT} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make_depth_model.py failed (${made})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SHIPPED} ${OUTPUT} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "the regenerated network differs from ${SHIPPED}")
endif()
