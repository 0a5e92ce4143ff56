# The script merger's cases: the merge context, the reader and the scanner, the interpreter,
# the store actions, and the merger class loaded from its module as clients load it.
if(TARGET ConfigurationTests AND TARGET SettingsMergerScript)
  target_link_libraries(ConfigurationTests PRIVATE SettingsMergerScript)
endif()
if(TARGET ConfigurationTests AND TARGET SettingsMerger)
  target_link_libraries(ConfigurationTests PRIVATE SettingsMergerIdl)
  add_dependencies(ConfigurationTests SettingsMerger)
  target_compile_definitions(ConfigurationTests PRIVATE KELVO_SETTINGS_MERGER_MODULE="$<TARGET_FILE:SettingsMerger>")
endif()
# The console merge tool, run as an administrator runs it against the test's store.
if(TARGET ConfigurationTests AND TARGET MergeToolCon)
  add_dependencies(ConfigurationTests MergeToolCon)
  target_compile_definitions(ConfigurationTests PRIVATE KELVO_MERGE_TOOL_CON="$<TARGET_FILE:MergeToolCon>"
    KELVO_MERGE_TOOL_CON_VERSION="${PROJECT_VERSION}")
endif()
# The windowed merge tool, run in process with a scripted prompter.
if(TARGET ConfigurationTests AND TARGET MergeToolWindowed)
  target_link_libraries(ConfigurationTests PRIVATE MergeToolWindowed)
endif()
