# kelvo_samba_fixture(<test program> [MATCHING <regex>])
# Gives the cases of a test program (those whose names match the regex; all of them without
# it) the KelvoSamba fixture: one throw-away directory domain, provisioned and started
# before the first of them and stopped after the last, whatever programs ask for it. Those
# cases also get the label "samba", so they can be run alone (ctest -L samba). Call it
# after kelvo_add_test(<test program> ...), in the same directory.
function(kelvo_samba_fixture program)
  if(NOT KELVO_TESTS OR NOT TARGET kelvo-test-samba)
    return()
  endif()
  cmake_parse_arguments(F "" "MATCHING" "" ${ARGN})
  if(NOT F_MATCHING)
    set(F_MATCHING ".")
  endif()

  get_property(defined GLOBAL PROPERTY KELVO_SAMBA_FIXTURE_DEFINED)
  if(NOT defined)
    set_property(GLOBAL PROPERTY KELVO_SAMBA_FIXTURE_DEFINED TRUE)
    # Where the running domain is recorded; the cases find it through KELVO_TEST_SAMBA.
    set(state ${CMAKE_BINARY_DIR}/test-samba)
    add_test(NAME KelvoSamba.Start COMMAND kelvo-test-samba start ${state})
    add_test(NAME KelvoSamba.Stop COMMAND kelvo-test-samba stop ${state})
    set_tests_properties(KelvoSamba.Start PROPERTIES FIXTURES_SETUP KelvoSamba LABELS samba TIMEOUT 400)
    set_tests_properties(KelvoSamba.Stop PROPERTIES FIXTURES_CLEANUP KelvoSamba LABELS samba TIMEOUT 120)
  endif()
  add_dependencies(${program} kelvo-test-samba)

  # The cases are found when the tests run; the discovery leaves their names in
  # <program>_TESTS for the scripts CTest includes after it.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${program}_samba_fixture.cmake)
  file(WRITE ${script}
    "foreach(t IN LISTS ${program}_TESTS)\n"
    "  if(t MATCHES [=[${F_MATCHING}]=])\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES FIXTURES_REQUIRED KelvoSamba LABELS samba\n"
    "      ENVIRONMENT_MODIFICATION [=[KELVO_TEST_SAMBA=set:${CMAKE_BINARY_DIR}/test-samba]=])\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
