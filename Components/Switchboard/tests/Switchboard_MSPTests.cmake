# The media stream provider's module is loaded and registered by its registration case.
if(TARGET Switchboard_MSP)
  add_dependencies(SwitchboardTests Switchboard_MSP)
  target_compile_definitions(SwitchboardTests PRIVATE KELVO_SWITCHBOARD_MSP_MODULE="$<TARGET_FILE:Switchboard_MSP>")
endif()
