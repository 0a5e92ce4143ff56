# The script merger's cases: the merge context, the reader and the scanner.
if(TARGET ConfigurationTests AND TARGET SettingsMergerScript)
  target_link_libraries(ConfigurationTests PRIVATE SettingsMergerScript)
endif()
