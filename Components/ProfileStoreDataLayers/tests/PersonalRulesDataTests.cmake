# The personal rules' cases: the data manager and the forward-cycling check run on the real
# property store (its core library, over the throw-away SQLite database of its tests' fixture)
# and on the fake user locator; the module cases load PersonalRulesData as clients do.
if(NOT TARGET PersonalRulesDataCore)
  return()
endif()
target_link_libraries(ProfileStoreDataLayersTests PRIVATE ProfileStoreCore KelvoTestPostgres FakeLocator)
add_dependencies(ProfileStoreDataLayersTests PersonalRulesData)
target_compile_definitions(ProfileStoreDataLayersTests PRIVATE
  KELVO_PERSONAL_RULES_DATA_MODULE="$<TARGET_FILE:PersonalRulesData>")
