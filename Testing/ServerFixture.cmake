# kelvo_server_fixture(<test program> FIXTURE <name> TOOL <program> STATE <folder> LABEL <label>
#                      VARIABLE <environment variable> START_TIMEOUT <seconds> [MATCHING <regex>])
# Gives the cases of a test program (those whose names match the regex; all of them without
# it) the fixture <name>: one throw-away server that the tool starts ("<tool> start <state>",
# <state> the folder of that name in the build tree) before the first of them and stops
# after the last, whatever programs ask for it. The cases find the folder through the
# variable and carry the label, so they can be run alone (ctest -L <label>). Call it after
# kelvo_add_test(<test program> ...), in the same directory.
function(kelvo_server_fixture program)
  cmake_parse_arguments(F "" "FIXTURE;TOOL;STATE;LABEL;VARIABLE;START_TIMEOUT;MATCHING" "" ${ARGN})
  if(NOT F_MATCHING)
    set(F_MATCHING ".")
  endif()
  # Where the running server is recorded.
  set(state ${CMAKE_BINARY_DIR}/${F_STATE})

  get_property(defined GLOBAL PROPERTY KELVO_${F_FIXTURE}_FIXTURE_DEFINED)
  if(NOT defined)
    set_property(GLOBAL PROPERTY KELVO_${F_FIXTURE}_FIXTURE_DEFINED TRUE)
    add_test(NAME ${F_FIXTURE}.Start COMMAND ${F_TOOL} start ${state})
    add_test(NAME ${F_FIXTURE}.Stop COMMAND ${F_TOOL} stop ${state})
    set_tests_properties(${F_FIXTURE}.Start PROPERTIES FIXTURES_SETUP ${F_FIXTURE} LABELS ${F_LABEL}
      TIMEOUT ${F_START_TIMEOUT})
    set_tests_properties(${F_FIXTURE}.Stop PROPERTIES FIXTURES_CLEANUP ${F_FIXTURE} LABELS ${F_LABEL} TIMEOUT 120)
  endif()

  # The cases are found when the tests run; the discovery leaves their names in
  # <program>_TESTS for the scripts CTest includes after it. Setting LABELS replaces a case's
  # labels, and CTest's scripts cannot read them back: a case keeps the program's own labels
  # (kelvo_add_test) and those an earlier fixture's script of the program gave it, which the
  # scripts keep in a variable per case.
  get_target_property(own_labels ${program} KELVO_TEST_LABELS)
  if(own_labels)
    string(APPEND own_labels ";")
  else()
    set(own_labels "")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${program}_${F_LABEL}_fixture.cmake)
  file(WRITE ${script}
    "foreach(t IN LISTS ${program}_TESTS)\n"
    "  if(t MATCHES [=[${F_MATCHING}]=])\n"
    "    list(APPEND \"kelvo_fixture_labels_\${t}\" ${F_LABEL})\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES FIXTURES_REQUIRED ${F_FIXTURE}\n"
    "      LABELS \"${own_labels}\${kelvo_fixture_labels_\${t}}\"\n"
    "      ENVIRONMENT_MODIFICATION [=[${F_VARIABLE}=set:${state}]=])\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
