cmake_minimum_required(VERSION 3.25)
# Installs the library into a scratch prefix, builds the consumer project
# against the installed package and runs it: once with every package of the
# system, once asking for the headless component only with the window
# toolkit's development packages (GLFW, X11, Dear ImGui, fontconfig) hidden.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()

# Configures, builds and runs the consumer in WORK_DIR/<name> with the
# command prefix ENV (an environment) and the cache entries given, with the
# library's own compiler (a sanitizer build's runtime is the compiler's own).
function(consumer_build name env)
  file(REMOVE_RECURSE ${WORK_DIR}/${name})
  execute_process(COMMAND ${env} ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${name} -G Ninja
                          -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=Release
                          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the ${name} consumer failed:\n${out}${err}")
  endif()
  execute_process(COMMAND ${env} ${CMAKE_COMMAND} --build ${WORK_DIR}/${name} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the ${name} consumer failed")
  endif()
endfunction()

# Runs a consumer without and with the library's log: a program that does not
# ask for the log has a quiet terminal; KORVANE_LOG=1 writes the log (start-up
# registers the context classes).
function(consumer_run dir program)
  foreach(log off on)
    if(log STREQUAL "on")
      set(switch KORVANE_LOG=1)
    else()
      set(switch --unset=KORVANE_LOG)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${switch} ${WORK_DIR}/${dir}/${program}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${dir}/${program}, log ${log}: ${out}${err}")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "the ${program} consumer of ${dir} failed (${rc})")
    endif()
    if(log STREQUAL "off" AND NOT err STREQUAL "")
      message(FATAL_ERROR "the ${program} consumer of ${dir} wrote to standard error without asking for the log")
    endif()
    if(log STREQUAL "on" AND NOT err MATCHES "context registered")
      message(FATAL_ERROR "the ${program} consumer of ${dir} with KORVANE_LOG=1 wrote no log")
    endif()
  endforeach()
endfunction()

consumer_build(build "")
consumer_run(build consumer)
consumer_run(build headless)

# The window toolkit's development packages hidden: a pkg-config search path
# of every package file but theirs, and their CMake package folders ignored.
set(hidden_modules glfw3 x11 imgui fontconfig)
execute_process(COMMAND pkg-config --variable pc_path pkg-config OUTPUT_VARIABLE pc_path
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE ":" ";" pc_path "${pc_path}")
set(pc_dir ${WORK_DIR}/pkgconfig-without-toolkit)
file(REMOVE_RECURSE ${pc_dir})
file(MAKE_DIRECTORY ${pc_dir})
foreach(dir ${pc_path})
  file(GLOB pcs ${dir}/*.pc)
  foreach(pc ${pcs})
    get_filename_component(module ${pc} NAME_WE)
    if(NOT module IN_LIST hidden_modules AND NOT EXISTS ${pc_dir}/${module}.pc)
      file(CREATE_LINK ${pc} ${pc_dir}/${module}.pc SYMBOLIC)
    endif()
  endforeach()
endforeach()
file(GLOB ignored LIST_DIRECTORIES true /usr/lib/cmake/glfw3* /usr/lib/*/cmake/glfw3* /usr/share/cmake/glfw3*
     /usr/local/lib/cmake/glfw3* /usr/lib/cmake/imgui* /usr/lib/*/cmake/imgui* /usr/lib/*/cmake/X11*)
list(JOIN ignored "\\;" ignored)
set(hidden_env ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH PKG_CONFIG_LIBDIR=${pc_dir})
# The hiding holds: the toolkit's packages are not found, and a consumer that
# asks for the whole package cannot be configured.
foreach(module ${hidden_modules})
  execute_process(COMMAND ${hidden_env} pkg-config --exists ${module} RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${module} is still found with the toolkit's packages hidden")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR}/build-full-hidden)
execute_process(COMMAND ${hidden_env} ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build-full-hidden -G Ninja
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix "-DCMAKE_IGNORE_PATH=${ignored}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "the whole package was found with the toolkit's packages hidden: the hiding hides nothing")
endif()
consumer_build(build-headless "${hidden_env}" -DKORVANE_CONSUMER_HEADLESS=ON "-DCMAKE_IGNORE_PATH=${ignored}")
consumer_run(build-headless headless)

# The headless consumer carries no window toolkit: no GLFW or Dear ImGui among
# the libraries it loads, none of their symbols in it or in the framework's
# libraries it loads (the layers are shared in some builds, static in others).
# The full one does, which shows the check can see them.
function(toolkit_traces program out)
  execute_process(COMMAND ldd ${program} OUTPUT_VARIABLE loaded)
  set(objects ${program})
  string(REGEX MATCHALL "=> [^ ]*libkorvane[^ ]*" korvane_libs "${loaded}")
  foreach(lib ${korvane_libs})
    string(REPLACE "=> " "" lib "${lib}")
    list(APPEND objects ${lib})
  endforeach()
  execute_process(COMMAND nm -C --defined-only ${objects} OUTPUT_VARIABLE symbols ERROR_QUIET)
  execute_process(COMMAND nm -C -D --defined-only ${objects} OUTPUT_VARIABLE dynamic_symbols ERROR_QUIET)
  set(traces "")
  if(loaded MATCHES "libglfw")
    list(APPEND traces "loads GLFW")
  endif()
  if(loaded MATCHES "libimgui" OR symbols MATCHES "ImGui::" OR dynamic_symbols MATCHES "ImGui::")
    list(APPEND traces "carries Dear ImGui")
  endif()
  set(${out} "${traces}" PARENT_SCOPE)
endfunction()
foreach(program build/headless build-headless/headless)
  toolkit_traces(${WORK_DIR}/${program} headless_traces)
  if(headless_traces)
    message(FATAL_ERROR "the headless consumer ${program} ${headless_traces}")
  endif()
endforeach()
toolkit_traces(${WORK_DIR}/build/consumer full_traces)
if(NOT full_traces)
  message(FATAL_ERROR "the full consumer shows no window toolkit: the check sees nothing")
endif()
