# The event handler's cases. Its texts are read from a module of their own, as the engine's
# are (the test program carries other tables under the same ids).
add_library(CallEventHubTexts MODULE ${CMAKE_CURRENT_SOURCE_DIR}/CallEventHubTextsModule.cpp)
kelvo_warnings(CallEventHubTexts)
target_link_libraries(CallEventHubTexts PRIVATE CallEventHubCore)
add_dependencies(SwitchboardTests CallEventHubTexts)
target_compile_definitions(SwitchboardTests PRIVATE
  KELVO_CALLEVENTHUB_TEXTS_MODULE="$<TARGET_FILE:CallEventHubTexts>")
# The module itself, registered and loaded as the suite loads it.
if(TARGET CallEventHub)
  add_dependencies(SwitchboardTests CallEventHub)
  target_compile_definitions(SwitchboardTests PRIVATE KELVO_CALLEVENTHUB_MODULE="$<TARGET_FILE:CallEventHub>")
endif()
# The telephony context's cases: the suite's event objects, and the property set module
# whose class reads and writes the call data.
if(TARGET LoomObjects)
  target_link_libraries(SwitchboardTests PRIVATE LoomObjects)
endif()
if(TARGET PersistentPropertySet)
  add_dependencies(SwitchboardTests PersistentPropertySet)
  target_link_libraries(SwitchboardTests PRIVATE PersistentPropertySetIdl)
  target_compile_definitions(SwitchboardTests PRIVATE KELVO_PROPERTY_SET_MODULE="$<TARGET_FILE:PersistentPropertySet>")
endif()
