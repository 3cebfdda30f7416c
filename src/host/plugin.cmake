# quill_add_plugin(NAME): builds the host plug-in NAME from src/NAME/NAME.cpp, the host
# glue of src/host and the quill library, into ${PROJECT_BINARY_DIR}/mex with its help file
# NAME.m beside it. Octave (found through mkoctfile) gives NAME.mex; MATLAB, when CMake
# finds it, gives the MATLAB MEX file. With neither host the plug-in is skipped.
# Included by each plug-in's directory; the hosts are looked up in each (find results are
# cached), the status lines are printed once.

set(QUILL_MEX_DIR ${PROJECT_BINARY_DIR}/mex)

find_program(QUILL_MKOCTFILE mkoctfile)
set(QUILL_OCTAVE_INCLUDE "")
if(QUILL_MKOCTFILE)
  execute_process(COMMAND ${QUILL_MKOCTFILE} -p OCTINCLUDEDIR
                  OUTPUT_VARIABLE QUILL_OCTAVE_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE quill_mkoctfile_result ERROR_QUIET)
  if(NOT quill_mkoctfile_result EQUAL 0 OR NOT EXISTS "${QUILL_OCTAVE_INCLUDE}/mex.h")
    set(QUILL_OCTAVE_INCLUDE "")
  endif()
endif()
find_package(Matlab QUIET COMPONENTS MX_LIBRARY)

get_property(quill_hosts_reported GLOBAL PROPERTY QUILL_HOSTS_REPORTED)
if(NOT quill_hosts_reported)
  set_property(GLOBAL PROPERTY QUILL_HOSTS_REPORTED TRUE)
  if(QUILL_OCTAVE_INCLUDE)
    message(STATUS "quill: Octave plug-ins with ${QUILL_OCTAVE_INCLUDE}/mex.h")
  else()
    message(STATUS "quill: mkoctfile or Octave's mex.h not found, no Octave plug-ins")
  endif()
  if(Matlab_FOUND)
    message(STATUS "quill: MATLAB plug-ins with ${Matlab_ROOT_DIR}")
  else()
    message(STATUS "quill: MATLAB not found, no MATLAB plug-ins")
  endif()
endif()

function(quill_add_plugin name)
  set(sources ${PROJECT_SOURCE_DIR}/src/${name}/${name}.cpp ${PROJECT_SOURCE_DIR}/src/host/host.cpp)
  if(QUILL_OCTAVE_INCLUDE)
    # Octave loads any shared library that exports mexFunction under the .mex suffix; its
    # host functions resolve against the running Octave, as with mkoctfile --mex.
    add_library(${name} MODULE ${sources})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/host)
    target_include_directories(${name} SYSTEM PRIVATE ${QUILL_OCTAVE_INCLUDE}
                               ${QUILL_OCTAVE_INCLUDE}/..)
    target_link_libraries(${name} PRIVATE quill)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".mex"
                          LIBRARY_OUTPUT_DIRECTORY ${QUILL_MEX_DIR})
  endif()
  if(Matlab_FOUND)
    # libut (utIsInterruptPending, the pending Ctrl-C) sits beside libmx.
    get_filename_component(quill_matlab_lib_dir "${Matlab_MX_LIBRARY}" DIRECTORY)
    find_library(QUILL_MATLAB_UT_LIBRARY NAMES ut libut HINTS "${quill_matlab_lib_dir}"
                 NO_DEFAULT_PATH)
    matlab_add_mex(NAME ${name}_matlab SRC ${sources} OUTPUT_NAME ${name}
                   LINK_TO quill ${QUILL_MATLAB_UT_LIBRARY})
    target_include_directories(${name}_matlab PRIVATE ${PROJECT_SOURCE_DIR}/src/host)
    set_target_properties(${name}_matlab PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QUILL_MEX_DIR}
                          RUNTIME_OUTPUT_DIRECTORY ${QUILL_MEX_DIR})
  endif()
  if(QUILL_OCTAVE_INCLUDE OR Matlab_FOUND)
    configure_file(${PROJECT_SOURCE_DIR}/src/${name}/${name}.m ${QUILL_MEX_DIR}/${name}.m COPYONLY)
  endif()
endfunction()
