# The golden-layout harness's cases (ConfigLayout*Test.cpp, in ConfigurationTests): the base
# configuration under deploy/ and the golden files of data/ are read from the source tree.
# Without the harness (no JSON library) or the store's module the cases are left out.
file(GLOB KELVO_CONFIG_LAYOUT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ConfigLayout*Test.cpp)
if(NOT TARGET ConfigurationTests)
  return()
endif()
if(NOT TARGET ConfigLayout OR NOT TARGET SettingsStore)
  get_target_property(kelvo_configuration_test_sources ConfigurationTests SOURCES)
  list(REMOVE_ITEM kelvo_configuration_test_sources ${KELVO_CONFIG_LAYOUT_TEST_SOURCES})
  set_target_properties(ConfigurationTests PROPERTIES SOURCES "${kelvo_configuration_test_sources}")
  return()
endif()
# The scenario made through the toolkit needs the toolkit's core.
if(NOT TARGET SettingsKitCore)
  get_target_property(kelvo_configuration_test_sources ConfigurationTests SOURCES)
  list(REMOVE_ITEM kelvo_configuration_test_sources ${CMAKE_CURRENT_LIST_DIR}/ConfigLayoutToolkitTest.cpp)
  set_target_properties(ConfigurationTests PROPERTIES SOURCES "${kelvo_configuration_test_sources}")
endif()
target_link_libraries(ConfigurationTests PRIVATE ConfigLayout)
target_compile_definitions(ConfigurationTests PRIVATE
  KELVO_BASE_CONFIGURATION="${PROJECT_SOURCE_DIR}/deploy/configuration/base-configuration.json"
  KELVO_CONFIG_LAYOUT_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
