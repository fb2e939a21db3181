# korvane_layer(<name> [DIRS <dir>...] [SOURCES <file>...] [NO_GLOB]
#               [DEPS <layer target>...] [LIBS <library>...] [PRIVATE_LIBS <library>...])
#
# One layer of the framework: the library korvane_<name> built from the
# units of its folders (or the SOURCES given), with those folders as its own
# include directories. DEPS are the layers right below it (their headers and
# libraries come with them); LIBS are libraries its headers or users need too,
# PRIVATE_LIBS ones only its sources use.
set(KORVANE_LAYER_TARGETS "")

# The layers are static libraries, except in the sanitizer build: its forty-odd
# test, benchmark and fuzz-replay programs would each carry their own copy of
# the whole instrumented framework (over 200 MB a program, 13 GB a build, and
# as many slow links); there every layer is a shared library instead.
if(CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  set(KORVANE_LAYER_LIBRARY_TYPE SHARED)
else()
  set(KORVANE_LAYER_LIBRARY_TYPE STATIC)
endif()

function(korvane_layer name)
  cmake_parse_arguments(L "NO_GLOB" "" "DIRS;SOURCES;DEPS;LIBS;PRIVATE_LIBS" ${ARGN})
  set(_target korvane_${name})
  set(_sources ${L_SOURCES})
  if(NOT L_NO_GLOB)
    foreach(_dir ${L_DIRS})
      file(GLOB _found CONFIGURE_DEPENDS ${_dir}/*.cpp ${_dir}/*.h)
      list(APPEND _sources ${_found})
    endforeach()
  endif()
  add_library(${_target} ${KORVANE_LAYER_LIBRARY_TYPE} ${_sources})
  foreach(_dir ${L_DIRS})
    target_include_directories(${_target} PUBLIC $<BUILD_INTERFACE:${_dir}>)
  endforeach()
  # Installed, every header sits in one folder.
  target_include_directories(${_target} PUBLIC $<INSTALL_INTERFACE:include/korvane3d>)
  target_compile_features(${_target} PUBLIC cxx_std_20)
  target_link_libraries(${_target} PUBLIC ${L_DEPS} ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  # Installed shared layers find one another beside themselves.
  set_target_properties(${_target} PROPERTIES POSITION_INDEPENDENT_CODE ON EXPORT_NAME ${name}
                        INSTALL_RPATH "$ORIGIN")
  # A sanitizer build's library needs the sanitizer runtimes wherever it is linked.
  if(CMAKE_BUILD_TYPE STREQUAL "Sanitize")
    target_link_options(${_target} INTERFACE -fsanitize=address,undefined)
  elseif(CMAKE_BUILD_TYPE STREQUAL "ThreadSanitize")
    target_link_options(${_target} INTERFACE -fsanitize=thread)
  endif()
  set(KORVANE_LAYER_TARGETS ${KORVANE_LAYER_TARGETS} ${_target} PARENT_SCOPE)
endfunction()
