# Build support of the module skeleton: the version constants every module reports, and
# kelvo_registry_scripts() that compiles a module's registry scripts into it.

# The version a module reports, from the project's version; the fourth part is 0 when the
# project gives none.
set(KELVO_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(KELVO_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(KELVO_VERSION_BUILD ${PROJECT_VERSION_PATCH})
set(KELVO_VERSION_REVISION ${PROJECT_VERSION_TWEAK})
foreach(part MAJOR MINOR BUILD REVISION)
  if("${KELVO_VERSION_${part}}" STREQUAL "")
    set(KELVO_VERSION_${part} 0)
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ModuleVersion.h.in
               ${CMAKE_BINARY_DIR}/generated/Components/Common/Module/ModuleVersion.h @ONLY)
target_include_directories(KelvoModuleSupport PUBLIC ${CMAKE_BINARY_DIR}/generated)
# Modules that link this library must stay unloadable: g++ would otherwise mark the
# statics of inline library functions unique, and a library holding such a symbol is
# never unloaded.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(KelvoModuleSupport PRIVATE -fno-gnu-unique)
endif()

set(KELVO_REGISTRY_SCRIPT_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/RegistryScripts.cmake CACHE INTERNAL "")

# kelvo_registry_scripts(<target> <id>=<file.rgs>...)
# Compiles the registry scripts into the module as its REGISTRY resources, found by id
# through the registrar while the module is loaded.
function(kelvo_registry_scripts target)
  set(ids)
  set(files)
  foreach(pair ${ARGN})
    if(NOT pair MATCHES "^([0-9]+)=(.+)$")
      message(FATAL_ERROR "kelvo_registry_scripts: '${pair}' is not <id>=<file.rgs>")
    endif()
    get_filename_component(abs ${CMAKE_MATCH_2} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND ids ${CMAKE_MATCH_1})
    list(APPEND files ${abs})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.registry_scripts.cpp)
  string(REPLACE ";" "," ids_arg "${ids}")
  string(REPLACE ";" "," files_arg "${files}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIDS=${ids_arg} -DFILES=${files_arg} -DOUT=${out}
            -P ${KELVO_REGISTRY_SCRIPT_GENERATOR}
    DEPENDS ${files} ${KELVO_REGISTRY_SCRIPT_GENERATOR}
    COMMENT "Compiling registry scripts of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
