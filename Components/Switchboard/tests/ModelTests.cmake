# The object model's cases. The test program also carries other components' tables whose
# ids overlap the engine's, so the engine's texts are read from a module of their own that
# the cases load.
target_link_libraries(SwitchboardTests PRIVATE SwitchboardModel)
add_library(SwitchboardModelTexts MODULE ${CMAKE_CURRENT_SOURCE_DIR}/ModelTextsModule.cpp)
kelvo_warnings(SwitchboardModelTexts)
target_link_libraries(SwitchboardModelTexts PRIVATE SwitchboardModel)
add_dependencies(SwitchboardTests SwitchboardModelTexts)
target_compile_definitions(SwitchboardTests PRIVATE
  KELVO_SWITCHBOARD_TEXTS_MODULE="$<TARGET_FILE:SwitchboardModelTexts>")
# A virtual PBX in another process, through the interfaces' proxies and stubs.
if(TARGET SwitchboardModelIpc)
  target_link_libraries(SwitchboardTests PRIVATE SwitchboardModelIpc)
endif()
