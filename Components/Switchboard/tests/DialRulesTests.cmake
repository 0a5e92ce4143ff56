# The dial plan's cases: translator trees stored on SQLite and loaded by the active object
# manager in process, with the modules they need registered under the test's state root,
# the toolkit's fake security manager, and lines that are small objects of the cases.
if(NOT TARGET DialRules OR NOT TARGET SettingsStore OR NOT TARGET ConstValues OR NOT TARGET ToolkitFakes)
  return()
endif()
target_link_libraries(SwitchboardTests PRIVATE DialRulesCore DialRulesIdl ConstValuesIdl ToolkitFakes ConfigStoreData)
add_dependencies(SwitchboardTests DialRules SettingsStore ConstValues)
target_compile_definitions(SwitchboardTests PRIVATE
  KELVO_DIAL_RULES_MODULE="$<TARGET_FILE:DialRules>"
  KELVO_DIAL_SETTINGS_STORE_MODULE="$<TARGET_FILE:SettingsStore>"
  KELVO_DIAL_CONST_VALUES_MODULE="$<TARGET_FILE:ConstValues>")
if(TARGET FakeEventRegistrar)
  add_dependencies(SwitchboardTests FakeEventRegistrar)
  target_compile_definitions(SwitchboardTests PRIVATE KELVO_DIAL_EVENT_REGISTRAR="$<TARGET_FILE:FakeEventRegistrar>")
endif()
