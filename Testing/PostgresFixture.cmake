# kelvo_postgres_fixture(<test program> [MATCHING <regex>])
# Gives the cases of a test program (those whose names match the regex; all of them without
# it) the KelvoPostgres fixture: one throw-away PostgreSQL cluster, started before the first
# of them and stopped after the last, whatever programs ask for it. Those cases also get the
# label "postgresql", so they can be run alone (ctest -L postgresql). Call it after
# kelvo_add_test(<test program> ...), in the same directory.
function(kelvo_postgres_fixture program)
  if(NOT KELVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "" "MATCHING" "" ${ARGN})
  if(NOT F_MATCHING)
    set(F_MATCHING ".")
  endif()

  get_property(defined GLOBAL PROPERTY KELVO_POSTGRES_FIXTURE_DEFINED)
  if(NOT defined)
    set_property(GLOBAL PROPERTY KELVO_POSTGRES_FIXTURE_DEFINED TRUE)
    # Where the running cluster is recorded; the cases find it through KELVO_TEST_POSTGRES.
    set(state ${CMAKE_BINARY_DIR}/test-postgres)
    add_test(NAME KelvoPostgres.Start COMMAND kelvo-test-postgres start ${state})
    add_test(NAME KelvoPostgres.Stop COMMAND kelvo-test-postgres stop ${state})
    set_tests_properties(KelvoPostgres.Start PROPERTIES FIXTURES_SETUP KelvoPostgres LABELS postgresql TIMEOUT 300)
    set_tests_properties(KelvoPostgres.Stop PROPERTIES FIXTURES_CLEANUP KelvoPostgres LABELS postgresql TIMEOUT 120)
  endif()

  # The cases are found when the tests run; the discovery leaves their names in
  # <program>_TESTS for the scripts CTest includes after it.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${program}_postgres_fixture.cmake)
  file(WRITE ${script}
    "foreach(t IN LISTS ${program}_TESTS)\n"
    "  if(t MATCHES [=[${F_MATCHING}]=])\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES FIXTURES_REQUIRED KelvoPostgres LABELS postgresql\n"
    "      ENVIRONMENT_MODIFICATION [=[KELVO_TEST_POSTGRES=set:${CMAKE_BINARY_DIR}/test-postgres]=])\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
