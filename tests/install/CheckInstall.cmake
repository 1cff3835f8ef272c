# Installs BUILD_TREE into PREFIX and uses what was installed.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_TREE} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
execute_process(COMMAND ${PREFIX}/bin/sondrell info RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT status EQUAL 0 OR NOT output MATCHES "Voice Vantrel")
  message(FATAL_ERROR "the installed command does not run with the installed module: ${status} ${output} ${error}")
endif()
file(WRITE ${PREFIX}/host.c "#include <sondrell/plugin_api.h>\nint main(void) { return 0; }\n")
execute_process(COMMAND ${COMPILER} -std=c11 -Wall -Werror -I${PREFIX}/include -c ${PREFIX}/host.c -o ${PREFIX}/host.o
                RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed headers do not compile: ${error}")
endif()
