# kelvo_idl(<target> <file.idl>...)
# Generates C++ from interface definition files into ${CMAKE_BINARY_DIR}/generated,
# mirroring each file's path below the source root (a/b/x.idl gives a/b/x.h,
# a/b/x_proxy.h, a/b/x_forwarders.cpp and a/b/x.cpp, and a/b/x_ipc.h and a/b/x_ipc.cpp
# for kelvo_idl_ipc), and adds the generated sources and the include directory to the
# target, which links the table of forwarders. Imports are
# looked up beside the importing file and from the source root; a change to an imported
# file regenerates the importers.
# A file is generated once per directory: other directories that need its headers
# link the target that generates it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The interpreter itself rather than a version manager's wrapper, which costs a second
# per run.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                OUTPUT_VARIABLE KELVO_IDL_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${KELVO_IDL_PYTHON}")
  set(KELVO_IDL_PYTHON ${Python3_EXECUTABLE})
endif()
set(KELVO_IDL_PYTHON ${KELVO_IDL_PYTHON} CACHE INTERNAL "The Python interpreter the build runs")
set(KELVO_IDL_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/kelvo_idl.py CACHE INTERNAL "The .idl generator")
# The entry script and its package: a change to any of them regenerates every output.
file(GLOB_RECURSE kelvo_idl_modules CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kelvo_idl/*.py)
set(KELVO_IDL_GENERATOR_FILES ${KELVO_IDL_GENERATOR} ${kelvo_idl_modules}
    CACHE INTERNAL "The files of the .idl generator")

# The generation of one file, made once per directory; sets <var> to the outputs' path
# without their endings.
function(kelvo_idl_generate idl var)
  get_filename_component(abs ${idl} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
  if(rel MATCHES "^\\.\\.")
    message(FATAL_ERROR "kelvo_idl: ${idl} is outside the source tree")
  endif()
  string(REGEX REPLACE "\\.idl$" "" base ${rel})
  set(out ${CMAKE_BINARY_DIR}/generated/${base})
  get_property(done DIRECTORY PROPERTY KELVO_IDL_GENERATED)
  if(NOT "${out}.h" IN_LIST done)
    add_custom_command(
      OUTPUT ${out}.h ${out}_proxy.h ${out}_forwarders.cpp ${out}.cpp ${out}_ipc.h ${out}_ipc.cpp
      COMMAND ${KELVO_IDL_PYTHON} ${KELVO_IDL_GENERATOR} --root ${CMAKE_SOURCE_DIR}
              --out ${CMAKE_BINARY_DIR}/generated --depfile ${out}.d ${abs}
      DEPENDS ${abs} ${KELVO_IDL_GENERATOR_FILES}
      DEPFILE ${out}.d
      COMMENT "Generating C++ from ${rel}"
      VERBATIM)
    set_property(DIRECTORY APPEND PROPERTY KELVO_IDL_GENERATED ${out}.h)
  endif()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

function(kelvo_idl target)
  get_target_property(type ${target} TYPE)
  foreach(idl ${ARGN})
    kelvo_idl_generate(${idl} out)
    target_sources(${target} PRIVATE ${out}.h ${out}_proxy.h ${out}.cpp ${out}_forwarders.cpp)
    # A program linking a static library that holds the file loads its forwarders.
    if(type STREQUAL "STATIC_LIBRARY")
      file(RELATIVE_PATH anchor ${CMAKE_BINARY_DIR}/generated ${out})
      string(MAKE_C_IDENTIFIER "kelvo_forwarders_${anchor}" anchor)
      target_link_options(${target} INTERFACE "LINKER:--undefined=${anchor}")
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/generated ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC PlatformForwarders)
endfunction()

# The process-wide table the generated forwarders are entered into: a shared library, so
# every module of a process enters the same one. It stays loaded once a module brings it
# in: unloading it with the last such module would lose the table and what it holds.
add_library(PlatformForwarders SHARED ${CMAKE_CURRENT_LIST_DIR}/support/ForwarderTable.cpp)
kelvo_warnings(PlatformForwarders)
target_link_options(PlatformForwarders PRIVATE "LINKER:-z,nodelete")
target_include_directories(PlatformForwarders PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(PlatformForwarders PUBLIC PlatformCom ${CMAKE_DL_LIBS})

# kelvo_idl_ipc(<target> <file.idl>...)
# Adds the typed proxies and stubs that carry calls on the files' interfaces between
# processes (x_ipc.cpp) to the target, and links the channel (PlatformIpc). The dispatch
# tables of interfaces derived from IDispatch (x.cpp) come from kelvo_idl on this target
# or on a library it links. Call it in the directory that generates the file. The
# proxies and stubs enter the channel's table when their object is loaded: a static
# library makes whatever links it load them.
function(kelvo_idl_ipc target)
  foreach(idl ${ARGN})
    kelvo_idl_generate(${idl} out)
    target_sources(${target} PRIVATE ${out}_ipc.h ${out}_ipc.cpp)
    file(RELATIVE_PATH anchor ${CMAKE_BINARY_DIR}/generated ${out})
    string(MAKE_C_IDENTIFIER "kelvo_ipc_${anchor}" anchor)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_link_options(${target} INTERFACE "LINKER:--undefined=${anchor}")
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/generated ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC PlatformIpc)
endfunction()

# kelvo_com_module(<target>)
# Makes a shared library a module that the class registry can load and unload again:
# only the entry points are exported, and g++ is kept from marking inline objects
# unique (a library with such symbols can never be unloaded). The static helper libraries
# linked into a module stay private to it, so its calls never bind to a program's copy.
# The module carries its version note (kelvo_version_note).
function(kelvo_com_module target)
  kelvo_server_module(${target})
  kelvo_version_note(${target})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()
