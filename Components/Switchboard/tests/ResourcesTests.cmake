# The resource manager's cases: its module and two software providers loaded by the active
# object manager from a configuration store on SQLite, with the value objects that hold
# the provider list and the registrar the modules register their event sources through.
if(NOT TARGET SwitchboardResources OR NOT TARGET SoftwareResourceProvider OR NOT TARGET SettingsStore
   OR NOT TARGET ConstValues)
  return()
endif()
target_link_libraries(SwitchboardTests PRIVATE SwitchboardResourcesCore ConfigStoreData KelvoTestPostgres)
add_dependencies(SwitchboardTests SwitchboardResources SoftwareResourceProvider SettingsStore ConstValues)
target_compile_definitions(SwitchboardTests PRIVATE
  KELVO_RES_MANAGER_MODULE="$<TARGET_FILE:SwitchboardResources>"
  KELVO_RES_PROVIDER_MODULE="$<TARGET_FILE:SoftwareResourceProvider>"
  KELVO_RES_SETTINGS_STORE_MODULE="$<TARGET_FILE:SettingsStore>"
  KELVO_RES_CONST_VALUES_MODULE="$<TARGET_FILE:ConstValues>")
if(TARGET FakeEventRegistrar)
  add_dependencies(SwitchboardTests FakeEventRegistrar)
  target_compile_definitions(SwitchboardTests PRIVATE KELVO_RES_EVENT_REGISTRAR="$<TARGET_FILE:FakeEventRegistrar>")
endif()
