# Installs the library into a scratch prefix, builds the consumer project
# against the installed package and runs it.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=Release
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the consumer failed")
endif()
foreach(program consumer headless)
  execute_process(COMMAND ${WORK_DIR}/build/${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${program} consumer failed (${rc})")
  endif()
endforeach()

# The headless consumer carries no window toolkit: no GLFW or Dear ImGui among
# the libraries it needs, none of their symbols in it. The full one does, which
# shows the check can see them.
function(toolkit_traces program out)
  execute_process(COMMAND readelf -d ${WORK_DIR}/build/${program} OUTPUT_VARIABLE needed)
  execute_process(COMMAND nm -C ${WORK_DIR}/build/${program} OUTPUT_VARIABLE symbols)
  set(traces "")
  if(needed MATCHES "libglfw")
    list(APPEND traces "needs GLFW")
  endif()
  if(needed MATCHES "libimgui" OR symbols MATCHES "ImGui::")
    list(APPEND traces "carries Dear ImGui")
  endif()
  set(${out} "${traces}" PARENT_SCOPE)
endfunction()
toolkit_traces(headless headless_traces)
if(headless_traces)
  message(FATAL_ERROR "the headless consumer ${headless_traces}")
endif()
toolkit_traces(consumer full_traces)
if(NOT full_traces)
  message(FATAL_ERROR "the full consumer shows no window toolkit: the check sees nothing")
endif()
