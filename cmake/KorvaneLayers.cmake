# korvane_layer(<name> [DIRS <dir>...] [SOURCES <file>...] [NO_GLOB]
#               [DEPS <layer target>...] [LIBS <library>...] [PRIVATE_LIBS <library>...]
#               [UNITS <header> <function>])
#
# One layer of the framework: the library korvane_<name> built from the
# units of its folders (or the SOURCES given), with those folders as its own
# include directories. DEPS are exactly the layers whose headers its files
# include (a test compares the two); LIBS are libraries its headers or users
# need too, PRIVATE_LIBS ones only its sources use. UNITS names the header and
# the function of the layer's start-up list; the order of the calls is the
# order in which programs start the layers.
set(KORVANE_LAYER_TARGETS "")
set_property(GLOBAL PROPERTY KORVANE_STARTUP_LAYERS "")

# The layers are static libraries, except in the sanitizer build: its forty-odd
# test, benchmark and fuzz-replay programs would each carry their own copy of
# the instrumented framework (over 200 MB a program, 13 GB a build, and as
# many slow links); there every layer is a shared library instead.
if(CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  set(KORVANE_LAYER_LIBRARY_TYPE SHARED)
else()
  set(KORVANE_LAYER_LIBRARY_TYPE STATIC)
endif()

# A unity build compiles a target's units in batches: the headers they share
# are read once per batch, not once per unit, which more than halves a whole
# build's time (what CI's builds from scratch pay). File-local names (helpers
# in a unit's anonymous namespace, static functions) are unique within each
# layer and each test program, so any batching compiles: 0 puts every unit of
# a target in one batch, the strictest check of that.
option(KORVANE_UNITY_BUILD "Compile each layer's and test program's units in batches" OFF)
set(KORVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Units per batch of a unity build (0: a target's units all in one)")

# korvane_unity_build(<target>): in a unity build, the target's units compile
# in batches of KORVANE_UNITY_BATCH_SIZE. A unit that includes Xlib compiles
# alone: Xlib's macros (None, Bool, Status, Success) would rewrite the code of
# every unit after it in its batch.
function(korvane_unity_build target)
  if(NOT KORVANE_UNITY_BUILD)
    return()
  endif()
  if(NOT KORVANE_UNITY_BATCH_SIZE MATCHES "^[0-9]+$")
    message(FATAL_ERROR "KORVANE_UNITY_BATCH_SIZE must be a whole number, not '${KORVANE_UNITY_BATCH_SIZE}'")
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KORVANE_UNITY_BATCH_SIZE})
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(_file ${_sources})
    cmake_path(ABSOLUTE_PATH _file BASE_DIRECTORY ${_dir} NORMALIZE)
    if(_file MATCHES "\\.cpp$" AND EXISTS ${_file})
      file(STRINGS ${_file} _xlib REGEX "^[ \t]*#[ \t]*include[ \t]*<X11/")
      if(_xlib)
        set_source_files_properties(${_file} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

function(korvane_layer name)
  cmake_parse_arguments(L "NO_GLOB" "" "DIRS;SOURCES;DEPS;LIBS;PRIVATE_LIBS;UNITS" ${ARGN})
  set(_target korvane_${name})
  set(_sources ${L_SOURCES})
  if(NOT L_NO_GLOB)
    foreach(_dir ${L_DIRS})
      file(GLOB _found CONFIGURE_DEPENDS ${_dir}/*.cpp ${_dir}/*.h)
      list(APPEND _sources ${_found})
    endforeach()
  endif()
  add_library(${_target} ${KORVANE_LAYER_LIBRARY_TYPE} ${_sources})
  korvane_unity_build(${_target})
  foreach(_dir ${L_DIRS})
    target_include_directories(${_target} PUBLIC $<BUILD_INTERFACE:${_dir}>)
  endforeach()
  # Installed, every header sits in one folder.
  target_include_directories(${_target} PUBLIC $<INSTALL_INTERFACE:include/korvane3d>)
  target_compile_features(${_target} PUBLIC cxx_std_20)
  target_link_libraries(${_target} PUBLIC ${L_DEPS} ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  # Installed shared layers find one another beside themselves.
  set_target_properties(${_target} PROPERTIES POSITION_INDEPENDENT_CODE ON EXPORT_NAME ${name}
                        INSTALL_RPATH "$ORIGIN" KORVANE_LAYER_DIRS "${L_DIRS}" KORVANE_LAYER_DEPS "${L_DEPS}")
  if(CMAKE_BUILD_TYPE STREQUAL "Sanitize")
    # A sanitizer build's library needs the sanitizer runtimes wherever it is linked.
    target_link_options(${_target} INTERFACE ${KORVANE_SANITIZE_LINK_OPTIONS})
    # A shared layer resolves every symbol in the layers it links: a layer
    # that uses one it does not link fails here, not in some program.
    target_link_options(${_target} PRIVATE -Wl,--no-undefined)
  elseif(CMAKE_BUILD_TYPE STREQUAL "ThreadSanitize")
    target_link_options(${_target} INTERFACE -fsanitize=thread)
  endif()
  if(L_UNITS)
    list(GET L_UNITS 0 _header)
    list(GET L_UNITS 1 _function)
    set_target_properties(${_target} PROPERTIES KORVANE_UNITS_HEADER ${_header} KORVANE_UNITS_FUNCTION ${_function})
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVANE_STARTUP_LAYERS ${_target})
  set(KORVANE_LAYER_TARGETS ${KORVANE_LAYER_TARGETS} ${_target} PARENT_SCOPE)
endfunction()

# korvane_startup_lists(<out includes> <out lists> <layer target>...): the
# #include lines of the start-up headers of the layers given, and their
# start-up lists as initializer entries, in layer (start-up) order. The
# declarations of the start-up functions alone go to <out includes>_declared.
function(korvane_startup_lists out_includes out_lists)
  get_property(_order GLOBAL PROPERTY KORVANE_STARTUP_LAYERS)
  set(_includes "")
  set(_declared "")
  set(_lists "")
  foreach(_layer ${_order})
    if(NOT _layer IN_LIST ARGN)
      continue()
    endif()
    get_target_property(_header ${_layer} KORVANE_UNITS_HEADER)
    get_target_property(_function ${_layer} KORVANE_UNITS_FUNCTION)
    if(_header)
      string(APPEND _includes "#include \"${_header}\"\n")
      string(APPEND _declared "const TUnitLayer& ${_function}();\n")
      string(APPEND _lists "        &${_function}(),\n")
    endif()
  endforeach()
  set(${out_includes} "${_includes}" PARENT_SCOPE)
  set(${out_includes}_declared "${_declared}" PARENT_SCOPE)
  set(${out_lists} "${_lists}" PARENT_SCOPE)
endfunction()

# korvane_bundle_startup(<bundle target> <layer target>...): the start-up
# lists of a bundle's layers as a generated header, Korvane.Bundle.Layers.h
# (the macro KORVANE_BUNDLE_LAYER_LISTS), so that a layer added to the build is
# started by the bundles without a hand-kept list.
function(korvane_bundle_startup target)
  korvane_startup_lists(_includes _lists ${ARGN})
  string(REPLACE "\n" " \\\n" _lists "${_lists}")
  set(_dir ${CMAKE_BINARY_DIR}/startup/${target})
  file(CONFIGURE OUTPUT ${_dir}/Korvane.Bundle.Layers.h CONTENT
"// The start-up lists of the layers of ${target}, in layer order.
#pragma once
${_includes}
#define KORVANE_BUNDLE_LAYER_LISTS \\
${_lists}
" @ONLY)
  target_include_directories(${target} PRIVATE ${_dir})
endfunction()

# korvane_layer_closure(<out> <layer target>...): the layers given and every
# layer they link, directly or not.
function(korvane_layer_closure out)
  set(_todo ${ARGN})
  set(_seen "")
  while(_todo)
    list(POP_FRONT _todo _layer)
    if(_layer IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_layer})
    get_target_property(_deps ${_layer} KORVANE_LAYER_DEPS)
    if(_deps)
      list(APPEND _todo ${_deps})
    endif()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# korvane_link_layers(<target> <layer target>... [STARTED <layer target>...]):
# a program outside the bundle (a test, fuzz target or benchmark) links the
# layers whose headers its files include, and those STARTED only for the
# services they install at start-up, and gets a start-up of its own,
# InitializeUnits(), that runs the start-up lists of exactly those layers and
# the ones below them, in layer order. The application's list follows the
# program's own when the forms layer is there.
function(korvane_link_layers target)
  cmake_parse_arguments(P "" "" "STARTED" ${ARGN})
  set(_layers ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${_layers} ${P_STARTED} korvane_units_api)
  korvane_layer_closure(_closure ${_layers} ${P_STARTED})
  # The start-up functions are declared here rather than through their
  # layers' headers: the platform's are its main headers, and reading them
  # cost each of the many test and fuzz programs seconds of a sanitizer
  # build. A function renamed or moved in its layer no longer links here.
  korvane_startup_lists(_includes _lists ${_closure})
  set(_declared "${_includes_declared}")
  string(APPEND _lists "        AProgram,\n")
  if(korvane_platform_ui IN_LIST _closure)
    string(APPEND _declared "const TUnitLayer& PlatformApplicationUnits();\n")
    string(APPEND _lists "        &PlatformApplicationUnits(),\n")
  endif()
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/startup/${target}.Units.cpp)
  file(CONFIGURE OUTPUT ${_file} CONTENT
"// The start-up of ${target}: the lists of the layers it links, in layer order.
#include \"Korvane.Units.h\"

namespace korvane {

${_declared}
void InitializeUnits(const TUnitLayer* AProgram)
{
    InitializeUnitLayers({
${_lists}    });
}

} // namespace korvane
" @ONLY)
  target_sources(${target} PRIVATE ${_file})
  set_property(TARGET ${target} PROPERTY KORVANE_PROGRAM_LAYERS ${_layers})
  set_property(TARGET ${target} PROPERTY KORVANE_PROGRAM_STARTED ${P_STARTED})
  set_property(GLOBAL APPEND PROPERTY KORVANE_LAYERED_PROGRAMS ${target})
endfunction()
