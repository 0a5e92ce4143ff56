# The configuration toolkit's cases: its core linked in (the fakes of its neighbours come
# with the test program), the module itself for registration and its texts, and the ORB program that
# serves the machine's configuration event proxy for the cases of two processes.
if(NOT TARGET ConfigurationTests OR NOT TARGET SettingsKitCore)
  return()
endif()
target_link_libraries(ConfigurationTests PRIVATE SettingsKitCore)
add_dependencies(ConfigurationTests SettingsKit)
target_compile_definitions(ConfigurationTests PRIVATE KELVO_SETTINGS_KIT_MODULE="$<TARGET_FILE:SettingsKit>")
# The manager's folder is configured after this one: named, and resolved when generating.
add_dependencies(ConfigurationTests ORB)
target_compile_definitions(ConfigurationTests PRIVATE KELVO_SETTINGS_KIT_ORB_PROGRAM="$<TARGET_FILE:ORB>")
# The dial-plan cases start from the base configuration, which the golden-layout harness
# loads: without it they are left out.
if(NOT TARGET ConfigLayout OR NOT TARGET SettingsStore)
  get_target_property(kelvo_configuration_test_sources ConfigurationTests SOURCES)
  list(FILTER kelvo_configuration_test_sources EXCLUDE REGEX "/Toolkit(AddressTranslator|Switchboard|NumberingScheme|GenericLine|DialPlanLayout)Test\\.cpp$")
  set_target_properties(ConfigurationTests PROPERTIES SOURCES "${kelvo_configuration_test_sources}")
endif()
# The resource and pickup-group cases start from the base configuration too.
if(NOT TARGET ConfigLayout OR NOT TARGET SettingsStore)
  get_target_property(kelvo_configuration_test_sources ConfigurationTests SOURCES)
  list(FILTER kelvo_configuration_test_sources EXCLUDE REGEX "/Toolkit(Resources|PickupGroups)[A-Za-z]*Test\\.cpp$")
  set_target_properties(ConfigurationTests PROPERTIES SOURCES "${kelvo_configuration_test_sources}")
endif()
# The line-kind cases start from the base configuration, their layout dumps from a seed of
# their own that the harness loads.
if(NOT TARGET ConfigLayout OR NOT TARGET SettingsStore)
  get_target_property(kelvo_configuration_test_sources ConfigurationTests SOURCES)
  list(FILTER kelvo_configuration_test_sources EXCLUDE REGEX "/ToolkitLineKinds[A-Za-z]*Test\\.cpp$")
  set_target_properties(ConfigurationTests PROPERTIES SOURCES "${kelvo_configuration_test_sources}")
endif()
# The users' SIP phone cases compare exports of the media server's tree with the texts of data/.
target_compile_definitions(ConfigurationTests PRIVATE KELVO_TOOLKIT_PHONE_RECORDS_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
# A user's line and notification-address cases start from the base configuration too.
if(NOT TARGET ConfigLayout OR NOT TARGET SettingsStore)
  get_target_property(kelvo_configuration_test_sources ConfigurationTests SOURCES)
  list(FILTER kelvo_configuration_test_sources EXCLUDE REGEX "/ToolkitUser(Lines|Notification)[A-Za-z]*Test\\.cpp$")
  set_target_properties(ConfigurationTests PROPERTIES SOURCES "${kelvo_configuration_test_sources}")
endif()
