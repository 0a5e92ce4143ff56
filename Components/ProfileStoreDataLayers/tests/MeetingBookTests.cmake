# The conference store's cases: its core in process over the real property store on SQLite
# (whose test fixtures they reuse), the name-value text module for schedule texts, and the
# module MeetingBook as clients load it.
if(NOT TARGET ProfileStoreDataLayersTests OR NOT TARGET MeetingBookCore)
  return()
endif()
target_link_libraries(ProfileStoreDataLayersTests PRIVATE ProfileStoreCore KelvoTestPostgres)
add_dependencies(ProfileStoreDataLayersTests PersistentPropertySet MeetingBook)
target_compile_definitions(ProfileStoreDataLayersTests PRIVATE
  KELVO_PROPERTY_SET_MODULE="$<TARGET_FILE:PersistentPropertySet>"
  KELVO_MEETING_BOOK_MODULE="$<TARGET_FILE:MeetingBook>")
if(TARGET FakeLocator)
  target_link_libraries(ProfileStoreDataLayersTests PRIVATE FakeLocator)
  target_compile_definitions(ProfileStoreDataLayersTests PRIVATE KELVO_FAKE_LOCATOR)
endif()
if(TARGET FakeEventRegistrar)
  add_dependencies(ProfileStoreDataLayersTests FakeEventRegistrar)
  target_compile_definitions(ProfileStoreDataLayersTests PRIVATE
    KELVO_FAKE_EVENT_REGISTRAR="$<TARGET_FILE:FakeEventRegistrar>")
endif()
# The case of two processes adding at once runs on PostgreSQL too, on the throw-away cluster.
include(${PROJECT_SOURCE_DIR}/Testing/PostgresFixture.cmake)
kelvo_postgres_fixture(ProfileStoreDataLayersTests MATCHING "^Backends/MeetingBook[^/]*\\..*/Postgresql( |$)")
# The end-to-end case: the conference service's stand-in, a module the ORB program loads, and
# the programs and modules a server registers.
if(TARGET ORB AND TARGET LoomScheduler AND TARGET SettingsStore AND TARGET ProfileStore AND TARGET Loom
   AND TARGET FakeEventRegistrar AND TARGET FakeLocator AND TARGET ConfigStoreData)
  add_library(MeetingBookTestServiceBlock SHARED ${CMAKE_CURRENT_SOURCE_DIR}/MeetingBookTestServiceBlock.cpp)
  kelvo_warnings(MeetingBookTestServiceBlock)
  kelvo_com_module(MeetingBookTestServiceBlock)
  # The ORB and Loom headers only: the ORB program brings the interfaces' proxies itself.
  add_dependencies(MeetingBookTestServiceBlock OrbCore LoomIdl)
  target_include_directories(MeetingBookTestServiceBlock PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(MeetingBookTestServiceBlock PRIVATE LoomIdl PlatformRegistry PlatformSync PlatformCom)
  add_dependencies(ProfileStoreDataLayersTests MeetingBookTestServiceBlock ORB LoomScheduler SettingsStore ProfileStore
    Loom PersistentPropertySet)
  target_link_libraries(ProfileStoreDataLayersTests PRIVATE ConfigStoreData LoomIdl)
  target_compile_definitions(ProfileStoreDataLayersTests PRIVATE KELVO_END_TO_END
    KELVO_ORB_PROGRAM="$<TARGET_FILE:ORB>"
    KELVO_LOOM_SCHEDULER_PROGRAM="$<TARGET_FILE:LoomScheduler>"
    KELVO_SETTINGS_STORE_MODULE="$<TARGET_FILE:SettingsStore>"
    KELVO_PROFILE_STORE_MODULE="$<TARGET_FILE:ProfileStore>"
    KELVO_LOOM_MODULE="$<TARGET_FILE:Loom>"
    KELVO_TEST_SERVICE_MODULE="$<TARGET_FILE:MeetingBookTestServiceBlock>")
endif()
