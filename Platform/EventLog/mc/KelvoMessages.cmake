# kelvo_messages(<target> <file.mc>...)
# Compiles each message file into a C++ message table that registers itself with the
# module (shared library or program) <target> ends up in, and a header with the file's
# symbolic names. For X/Y/Name.mc below the source root the header is included as
# "X/Y/Name.h"; both files are generated under ${CMAKE_BINARY_DIR}/generated.
# For a static library the table is compiled into each module that links it, so the
# texts always belong to the module whose code uses them.
# The message file format is described at the top of kelvo_mc.py.

# The system's interpreter (the python3 package) when there is one: it starts in a fraction
# of the time a version-manager shim takes, and the compiler needs only the standard library.
find_program(KELVO_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(KELVO_SYSTEM_PYTHON)
  set(KELVO_PYTHON ${KELVO_SYSTEM_PYTHON} CACHE INTERNAL "")
else()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # Cached so that kelvo_messages() works from any directory, not only where Python was found.
  set(KELVO_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "")
endif()
set(KELVO_MC_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/kelvo_mc.py CACHE INTERNAL "")
get_filename_component(kelvo_mc_repo_root ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
set(KELVO_MC_REPO_ROOT ${kelvo_mc_repo_root} CACHE INTERNAL "")

function(kelvo_messages target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "kelvo_messages: ${target} is not a target")
  endif()
  get_target_property(type ${target} TYPE)
  foreach(mc ${ARGN})
    get_filename_component(mc_abs ${mc} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${KELVO_MC_REPO_ROOT} ${mc_abs})
    if(rel MATCHES "^\\.\\.")
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${mc_abs})
    endif()
    get_filename_component(rel_dir ${rel} DIRECTORY)
    get_filename_component(stem ${mc_abs} NAME_WE)
    set(out_dir ${CMAKE_BINARY_DIR}/generated/${rel_dir})
    set(header ${out_dir}/${stem}.h)
    set(cpp ${out_dir}/${stem}.messages.cpp)
    if(rel_dir)
      set(include_name ${rel_dir}/${stem}.h)
    else()
      set(include_name ${stem}.h)
    endif()
    add_custom_command(
      OUTPUT ${cpp} ${header}
      COMMAND ${KELVO_PYTHON} ${KELVO_MC_SCRIPT} --module ${target}
              --cpp ${cpp} --header ${header} --include ${include_name} ${mc_abs}
      DEPENDS ${mc_abs} ${KELVO_MC_SCRIPT}
      COMMENT "Compiling messages ${rel}"
      VERBATIM)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "INTERFACE_LIBRARY")
      target_sources(${target} INTERFACE ${cpp})
      set_source_files_properties(${cpp} PROPERTIES GENERATED TRUE)
      # The header is needed by the library itself even though the table is not in it.
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        target_sources(${target} PRIVATE ${header})
      endif()
    else()
      target_sources(${target} PRIVATE ${cpp} ${header})
    endif()
  endforeach()
  if(target STREQUAL "PlatformEventLog")
    # The system's own table lives in the library that reads the tables.
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE PlatformEventLog)
  else()
    target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC PlatformEventLog)
  endif()
endfunction()
