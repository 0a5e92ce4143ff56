# The media-server provider's module, loaded by the active object manager of a switchboard
# scenario over the media service's stand-in. The media server's directory comes after this
# one, so the module is named by target and resolved when the build is generated.
if(TARGET SwitchboardScenario)
  add_dependencies(SwitchboardTests VoxcoreBridge)
  target_compile_definitions(SwitchboardTests PRIVATE VOXCORE_BRIDGE_MODULE="$<TARGET_FILE:VoxcoreBridge>")
  target_link_libraries(SwitchboardTests PRIVATE PlatformFiber)
endif()
