# The task scheduler's cases, in LoomTests: the scheduler in process over the real user
# properties database (the modules a server registers, on a configuration store under the
# case's state root), and the LoomScheduler program as its clients start it.
if(NOT TARGET LoomTests OR NOT TARGET LoomSchedulerCore OR NOT TARGET FakeEventRegistrar)
  return()
endif()
target_link_libraries(LoomTests PRIVATE LoomSchedulerCore ConfigStoreData KelvoTestPostgres)
# The modules and the program are configured after this folder: named, not tested for.
add_dependencies(LoomTests LoomScheduler SettingsStore ProfileStore PersistentPropertySet Loom FakeEventRegistrar)
target_compile_definitions(LoomTests PRIVATE
  KELVO_LOOM_SCHEDULER_PROGRAM="$<TARGET_FILE:LoomScheduler>"
  KELVO_SCHEDULER_SETTINGS_STORE_MODULE="$<TARGET_FILE:SettingsStore>"
  KELVO_SCHEDULER_PROFILE_STORE_MODULE="$<TARGET_FILE:ProfileStore>"
  KELVO_SCHEDULER_FAKE_EVENT_REGISTRAR="$<TARGET_FILE:FakeEventRegistrar>")
