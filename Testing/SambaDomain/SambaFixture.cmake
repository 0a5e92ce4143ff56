# kelvo_samba_fixture(<test program> [MATCHING <regex>])
# Gives the cases of a test program (those whose names match the regex; all of them without
# it) the KelvoSamba fixture: one throw-away directory domain, provisioned and started
# before the first of them and stopped after the last, whatever programs ask for it. Those
# cases also get the label "samba", so they can be run alone (ctest -L samba), and find the
# domain through KELVO_TEST_SAMBA. Call it after kelvo_add_test(<test program> ...), in the
# same directory.
include(${CMAKE_CURRENT_LIST_DIR}/../ServerFixture.cmake)

function(kelvo_samba_fixture program)
  if(NOT KELVO_TESTS OR NOT TARGET kelvo-test-samba)
    return()
  endif()
  kelvo_server_fixture(${program} FIXTURE KelvoSamba TOOL kelvo-test-samba STATE test-samba LABEL samba
    VARIABLE KELVO_TEST_SAMBA START_TIMEOUT 400 ${ARGN})
  add_dependencies(${program} kelvo-test-samba)
endfunction()
