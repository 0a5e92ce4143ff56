// Two processes adding conferences to one store at the same moment: each number is taken
// once, and every conference added keeps its own records.
#include "Components/ProfileStoreDataLayers/tests/MeetingBookFixture.h"

#include "Testing/ChildProcess.h"

#include <set>

namespace KELvo::Conferences::Tests {
namespace {

using ProfileStore::Tests::Backend;
using ProfileStore::Tests::BackendName;
using ProfileStore::Tests::FakeSettings;
using ProfileStore::Tests::FakeSettingsState;

constexpr int kAddsEach = 12;

// Opens the group as an administrator in the calling process.
ComPtr<IPropertyGroup> OpenGroup()
{
    Security::CPeerTokenScope call(AdminCaller());
    ComPtr<IPropertyManager> manager;
    ComPtr<IPropertyGroup> group;
    if (FAILED(ProfileStore::CPropertiesManager::CreateInstance(nullptr, IID_IPropertyManager, manager.PutVoid())))
        return nullptr;
    if (FAILED(manager->GetPropertyGroup(Bstr(kConferencesGroup), group.Put()))) return nullptr;
    return group;
}

// The body of each adding process: waits for the start, adds its conferences titled with
// its mark and answers how many failed.
int AddConferences(int channel, char16_t mark)
{
    if (Testing::ChildReceive(channel) != 'g') return 90;
    ComPtr<IPropertyGroup> group = OpenGroup();
    if (!group) return 91;
    auto services = std::make_shared<ConferenceServices>(ConferenceServices{group, nullptr, [] { return kNow; }});
    auto conferences = CConferenceCollection::Make(services, ConferenceUser{u"System", {}, {}});
    int failed = 0;
    for (int i = 0; i < kAddsEach; ++i) {
        ComPtr<IConference> conference;
        const std::u16string title = std::u16string(1, mark) + Utf8ToUtf16(std::to_string(i));
        if (FAILED(conferences->Add(Variant::Date(Day(2, 12)), 60, Bstr(title), Bstr(), conference.Put()))) ++failed;
    }
    return failed;
}

// On PostgreSQL a batch reads what others committed up to the moment it reads, so only the
// store's own lock keeps two batches from taking one number; SQLite's write lock serialises
// whole batches anyway.
class MeetingBookProcesses : public ::testing::TestWithParam<Backend> {};
KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(MeetingBookProcesses);

TEST_P(MeetingBookProcesses, TwoProcessesAddingAtOnceNeverShareANumber)
{
    ProfileStore::Tests::WriteSuiteKey("Identities", {{"KelvoAdmins", "S-1-22-2-5002"}});
    ProfileStore::Tests::WriteSuiteKey("Roles", {{"KelvoAdmins", "KelvoAdmins"}});
    Testing::TempDirectory directory("kelvo-meeting-book");
    std::unique_ptr<Testing::TestPostgresDatabase> postgres;
    std::string connectString = "sqlite:" + (directory.Path() / "properties.db").string();
    if (GetParam() == Backend::Postgresql) {
        postgres = std::make_unique<Testing::TestPostgresDatabase>();
        connectString = postgres->ConnectionString();
    }
    {
        // Made and closed before the processes start: none of them inherits an open database.
        Platform::Db::Connection db(connectString);
        ProfileStore::InstallProfileStoreSchema(db);
    }
    FakeSettingsState::Instance().connectString = [connectString] { return connectString; };
    ProfileStore::SetPropertyDatabaseSettingsFactory(&FakeSettings::Make);
    SetRegistrationStore(MakeMemoryRegistrationStore());
    ASSERT_EQ(RegisterModule(KELVO_PROPERTY_SET_MODULE), S_OK);

    {
        Testing::ChildProcess first([](int channel) { return AddConferences(channel, u'a'); });
        Testing::ChildProcess second([](int channel) { return AddConferences(channel, u'b'); });
        ASSERT_TRUE(first.Send('g'));
        ASSERT_TRUE(second.Send('g'));
        EXPECT_EQ(first.Join(), 0);
        EXPECT_EQ(second.Join(), 0);
    }

    ComPtr<IPropertyGroup> group = OpenGroup();
    ASSERT_TRUE(group);
    const CIdSet set = ReadConferenceSet(group.Get());
    EXPECT_EQ(set.Size(), 2u * kAddsEach);
    std::set<std::u16string> titles;
    for (const auto& number : set.Ids()) titles.insert(ReadConference(group.Get(), number).Title);
    EXPECT_EQ(titles.size(), 2u * kAddsEach) << "a conference was written over by another";

    group = nullptr;
    ProfileStore::SetPropertyDatabaseSettingsFactory(nullptr);
    SetRegistrationStore(nullptr);
}

} // namespace
} // namespace KELvo::Conferences::Tests
