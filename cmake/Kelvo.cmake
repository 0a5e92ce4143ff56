# Shared build helpers of the project.

# Our own code builds clean under the warnings; third-party code does not get them. The
# warnings stop the build only where asked (the instrumented clang tree `make` configures):
# another compiler or version warns about other things, and a user's or a packager's build
# with it should still finish.
option(KELVO_WERROR "Make the warnings of the suite's own code errors" OFF)
function(kelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KELVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kelvo_server_module(<target>)
# Counts a module among the server's: kelvo-setup registers every one of them, in the order
# they were added (the order the components rest on each other). The modules of tests and
# of the shared test support are not the server's.
function(kelvo_server_module target)
  file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(where MATCHES "(^|/)tests(/|$)" OR where MATCHES "^Testing(/|$)")
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY KELVO_SERVER_MODULES ${target})
endfunction()

# kelvo_console_module(<target>)
# A module of the consoles (snap-ins, and the state classes with their pages): the modules
# kelvo-console --register registers. Test modules are left out.
function(kelvo_console_module target)
  file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(where MATCHES "(^|/)tests(/|$)" OR where MATCHES "^Testing(/|$)")
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY KELVO_CONSOLE_MODULES ${target})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/KelvoVersionNote.cmake)

# kelvo_program(<name> <sources...>)
# A program the suite installs, tool or server. It answers --help, --version and bad usage
# as Platform/Base/CommandLine.h says (the build gives it the suite's version as
# KELVO_VERSION_TEXT), carries its version note (kelvo_version_note), and it is listed in
# <build>/installed-programs.txt, from which a test runs every one of them: a program added
# later is checked without touching the test.
function(kelvo_program name)
  add_executable(${name} ${ARGN})
  kelvo_warnings(${name})
  kelvo_version_note(${name})
  target_compile_definitions(${name} PRIVATE KELVO_VERSION_TEXT="${PROJECT_VERSION}")
  set_property(GLOBAL APPEND PROPERTY KELVO_PROGRAMS ${name})
endfunction()

# Writes the list of the programs kelvo_program declared, one full path a line; called once
# every folder has been read.
function(kelvo_write_program_list)
  get_property(programs GLOBAL PROPERTY KELVO_PROGRAMS)
  set(content "")
  foreach(program ${programs})
    string(APPEND content "$<TARGET_FILE:${program}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/installed-programs.txt CONTENT "${content}")
  if(TARGET PlatformBaseTests AND programs)
    add_dependencies(PlatformBaseTests ${programs})
  endif()
endfunction()

macro(kelvo_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endif()
  endforeach()
endmacro()

# kelvo_component_tests()
# Adds the component's tests/ folder when tests are built. Every facility and component
# holds one test program there, named <Component>Tests.
macro(kelvo_component_tests)
  if(KELVO_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
endmacro()

option(KELVO_PCH "Precompile the headers every test includes" ON)

# kelvo_precompile(<target> <header>...)
# Precompiles heavy headers a target's sources all include. The timestamp is left out of
# the precompiled header so ccache can reuse it from one build tree to the next.
function(kelvo_precompile target)
  if(NOT KELVO_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# kelvo_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [SERIAL]
#                [ALONGSIDE <gtest filter>])
# A GoogleTest program whose cases CTest lists one by one, found when the tests run
# rather than at build time so building stays fast. SERIAL: each case runs with no other
# test beside it (cases whose real-time figures a loaded machine would spoil), except the
# cases the ALONGSIDE filter names, which need no machine of their own. Its main is the shared one
# (Testing/TestMain.cpp): the whole program runs under a temporary state root of its own.
function(kelvo_add_test name)
  if(NOT KELVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "ALONGSIDE" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kelvo_warnings(${name})
  kelvo_precompile(${name} <gtest/gtest.h>)
  # The tests' own code is most of what the build compiles and is never fuzzed: it goes
  # without optimisation and without the fuzzers' coverage, keeping the sanitizers. The
  # code under test keeps both.
  if(KELVO_FUZZ)
    target_compile_options(${name} PRIVATE -O0 -fno-sanitize=fuzzer-no-link)
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-root)
  target_link_libraries(${name} PRIVATE ${T_LIBS} KelvoTestMain KelvoTestSupport GTest::gtest Threads::Threads)
  # A library the program names but never calls is not loaded: a test that stands in
  # its own copy of a component (a pool with its own settings) keeps the library's
  # load-time work out of the process.
  target_link_options(${name} PRIVATE -Wl,--as-needed)
  # Tests never touch the machine's own state. The shared main moves the state root to a
  # temporary directory; what runs before it (the constructors of the libraries the
  # program loads, at every run and when the cases are listed) and after it (exit-time
  # work) finds the root under the build tree, given through the launcher used for both.
  # The environment goes through the launcher: a list-valued ENVIRONMENT property would be
  # split into separate property arguments on its way through test discovery.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;KELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};KELVO_BUILD_DIR=${CMAKE_BINARY_DIR};KELVO_ROOT=${CMAKE_BINARY_DIR}/test-root;KELVO_SYSLOG=0")
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # A fixture that gives some cases a label of its own gives them these too (ServerFixture.cmake).
  set_property(TARGET ${name} PROPERTY KELVO_TEST_LABELS "${T_LABELS}")
  if(props)
    list(PREPEND props PROPERTIES)
  endif()
  set(discovery_filter "")
  if(T_SERIAL AND T_ALONGSIDE)
    # The cases of a SERIAL program that the ALONGSIDE filter (a gtest filter) names run
    # beside other tests all the same; the program's other cases run alone.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_ALONGSIDE}"
      TEST_LIST ${name}_ALONGSIDE_TESTS ${props})
    set(discovery_filter TEST_FILTER "-${T_ALONGSIDE}")
  endif()
  if(T_SERIAL)
    if(NOT props)
      list(APPEND props PROPERTIES)
    endif()
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${discovery_filter} ${props})
endfunction()

# kelvo_test_costs(<test program> <case> <seconds> [<case> <seconds>...])
# The seconds the named cases of a test program take, as CTest's COST. CTest starts the
# tests it expects to take longest first, from the times of the tree's earlier runs; a fresh
# clone (CI) has none and starts them in the order they were declared, so a long case that
# comes late runs on alone at the end. Give the cases that take many times longer than most
# their figure from a run on a loaded machine. A named case the program no longer lists is
# reported when the tests are listed or run. Call it after kelvo_add_test(<test program> ...),
# in the same directory.
function(kelvo_test_costs program)
  if(NOT KELVO_TESTS OR NOT TARGET ${program})
    return()
  endif()
  set(pairs ${ARGN})
  list(LENGTH pairs n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "kelvo_test_costs(${program}): give each case its seconds")
  endif()
  # The cases are found when the tests run; the scripts CTest includes after the discovery's
  # find their names in the discovery's lists.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${program}_costs.cmake)
  set(content "set(kelvo_cases \${${program}_TESTS} \${${program}_ALONGSIDE_TESTS})\n")
  while(pairs)
    list(POP_FRONT pairs name seconds)
    # CTest reads the script under the old policies: no IN_LIST.
    string(APPEND content
      "list(FIND kelvo_cases [=[${name}]=] kelvo_at)\n"
      "if(kelvo_at GREATER -1)\n"
      "  set_tests_properties([=[${name}]=] PROPERTIES COST ${seconds})\n"
      "else()\n"
      "  message(WARNING [=[${program} lists no case ${name}: its cost (${CMAKE_CURRENT_LIST_FILE}) is left unused]=])\n"
      "endif()\n")
  endwhile()
  file(WRITE ${script} "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# kelvo_add_fuzzer(<name> [LIBS <targets...>])
# A libFuzzer target of the instrumented (clang) build: its source is
# fuzz/<name>/<name>.cpp and its seed inputs lie beside it.
function(kelvo_add_fuzzer name)
  if(NOT KELVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}/${name}.cpp)
  kelvo_warnings(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS} KelvoTesting)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KELVO_FUZZERS ${name})
endfunction()

find_package(Threads REQUIRED)
