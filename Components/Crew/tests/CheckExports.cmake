# Lists the dynamic symbols the built library defines and checks that they are exactly
# the pool's four functions. Run as: cmake -DLIBRARY=<path> -DNM=<nm> -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
message(STATUS "nm -D --defined-only ${LIBRARY}:\n${listing}")
set(expected Kelvo_GetCrewSize Kelvo_QueueWorkItem Kelvo_RegisterWorkItemSource Kelvo_UnregisterWorkItemSource)
foreach(name ${expected})
  if(NOT listing MATCHES "[ \t]T ${name}\n")
    message(FATAL_ERROR "${name} is not exported")
  endif()
endforeach()
# Every other defined symbol is a leak of the library's insides.
string(REPLACE "\n" ";" lines "${listing}")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(FIND expected "${CMAKE_MATCH_1}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "unexpected export: ${line}")
    endif()
  endif()
endforeach()
