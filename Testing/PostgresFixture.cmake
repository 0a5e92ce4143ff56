# kelvo_postgres_fixture(<test program> [MATCHING <regex>])
# Gives the cases of a test program (those whose names match the regex; all of them without
# it) the KelvoPostgres fixture: one throw-away PostgreSQL cluster, started before the first
# of them and stopped after the last, whatever programs ask for it. Those cases also get the
# label "postgresql", so they can be run alone (ctest -L postgresql), and find the cluster
# through KELVO_TEST_POSTGRES. Call it after kelvo_add_test(<test program> ...), in the same
# directory.
include(${CMAKE_CURRENT_LIST_DIR}/ServerFixture.cmake)

function(kelvo_postgres_fixture program)
  if(NOT KELVO_TESTS)
    return()
  endif()
  kelvo_server_fixture(${program} FIXTURE KelvoPostgres TOOL kelvo-test-postgres STATE test-postgres LABEL postgresql
    VARIABLE KELVO_TEST_POSTGRES START_TIMEOUT 300 ${ARGN})
endfunction()
