# The event filters' module, registered and loaded as the suite loads it.
if(TARGET CallEventFilters)
  add_dependencies(SwitchboardTests CallEventFilters)
  target_compile_definitions(SwitchboardTests PRIVATE KELVO_CALLEVENTFILTERS_MODULE="$<TARGET_FILE:CallEventFilters>")
endif()
