# Shared build helpers of the project.

# Our own code builds clean under the warnings; third-party code does not get them.
function(kelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

macro(kelvo_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# kelvo_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# A GoogleTest program whose cases CTest lists one by one, found when the tests run
# rather than at build time so building stays fast.
function(kelvo_add_test name)
  if(NOT KELVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kelvo_warnings(${name})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-root)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Tests never touch the machine's own state: unless a test picks its own root, the
  # settings, logs and named objects live under the build tree.
  # Listing the cases runs the program too (and the constructors of the libraries it
  # loads), so the same environment is given through the launcher used for both.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;KELVO_ROOT=${CMAKE_BINARY_DIR}/test-root;KELVO_SYSLOG=0")
  set(props ENVIRONMENT "KELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};KELVO_BUILD_DIR=${CMAKE_BINARY_DIR};KELVO_ROOT=${CMAKE_BINARY_DIR}/test-root;KELVO_SYSLOG=0")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# kelvo_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>])
# A libFuzzer target, built only in the clang fuzzing build.
function(kelvo_add_fuzzer name)
  if(NOT KELVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KELVO_FUZZERS ${name})
endfunction()

find_package(Threads REQUIRED)
