# The provider module is loaded by its registration cases from the program folder.
if(TARGET LineBridge)
  add_dependencies(SwitchboardTests LineBridge)
endif()
target_link_libraries(SwitchboardTests PRIVATE PlatformTelephony)
