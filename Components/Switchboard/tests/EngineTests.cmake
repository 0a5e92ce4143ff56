# The engine's cases: the virtual PBX driven with test lines (which answer the private line
# interface and record what the engine asks of them), the user locator and the user
# properties database held in memory.
if(NOT TARGET SwitchboardEngineCore OR NOT TARGET FakeLocator OR NOT TARGET ToolkitFakes)
  return()
endif()
target_sources(SwitchboardTests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/EngineTestLine.cpp)
target_link_libraries(SwitchboardTests PRIVATE SwitchboardEngineCore FakeLocator ToolkitFakes)

# A reader of the engine's shared counters in a process of its own.
add_executable(EngineCounterReader ${CMAKE_CURRENT_SOURCE_DIR}/EngineCounterReader.cpp)
kelvo_warnings(EngineCounterReader)
target_link_libraries(EngineCounterReader PRIVATE PlatformSync PlatformCom)
add_dependencies(SwitchboardTests EngineCounterReader)
target_compile_definitions(SwitchboardTests PRIVATE KELVO_ENGINE_COUNTER_READER="$<TARGET_FILE:EngineCounterReader>")

# The module itself, registered and loaded through the class registry.
add_dependencies(SwitchboardTests Switchboard)
target_compile_definitions(SwitchboardTests PRIVATE KELVO_SWITCHBOARD_MODULE="$<TARGET_FILE:Switchboard>")

# Lines and whole calls: virtual lines of a virtual PBX loaded in the test process.
if(TARGET SwitchboardScenario)
  target_link_libraries(SwitchboardTests PRIVATE SwitchboardScenario)
endif()

