// The provider over the machine's own local account store (in the configuration store's
// database, on SQLite and on PostgreSQL): the records it writes, finding store accounts by
// every ID form, and group lists.
#include "ProviderTestSupport.h"

#include "Components/AccountBook/LocalStore/AccountStore.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Testing/ConfigStoreFixture.h"

#include <set>

namespace ProviderTests {
namespace {

using Platform::Db::Backend;
using Platform::S_FALSE;
using Platform::S_OK;

// Builds the text a client passes to CreateObject. Each value goes in as a string, numbers too:
// the object type is given as "1".
Bstr InputText(const std::vector<std::pair<std::u16string, std::u16string>>& items)
{
    CPropertyMap map;
    for (const auto& [key, value] : items) {
        CPropertyMapItem item;
        item.SetString(KELvo::TVMF_VT_STRING, value);
        map.SetItem(key, item);
    }
    return RecordText(map);
}

// Gives the names alone, as a set, so that comparing it ignores their order but fails on a missing
// key as well as on an extra one.
std::set<std::u16string> KeysOf(const Bstr& recordText)
{
    CPropertyMapPtr record = ParseMapText(recordText);
    std::set<std::u16string> keys;
    for (std::size_t i = 0; i < record->GetCount(); ++i)
        keys.insert(std::u16string(record->GetItemName(static_cast<std::ptrdiff_t>(i)).View()));
    return keys;
}

// Tests take the SID from the returned record, as the store assigns it when the account is
// created.
std::u16string SidOf(const Bstr& recordText)
{
    return std::u16string(ParseMapText(recordText)->GetItem(kKeySID).GetText());
}

// Each test runs once per backend, on a store and a provider of its own.
class ProviderStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        WriteIdentitiesAndRoles();
        WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
        // No substitute environment is put in, so the provider works on the real store that store_
        // set up.
        UseDirectoryEnvironment(nullptr);
        // If this fails, the test body does not run, so the tests can use provider_ without
        // checking it.
        ASSERT_EQ(CAccountBookProvider::CreateInstance(nullptr, IAccountBookProvider::iid, provider_.PutVoid()), S_OK);
    }
    // The provider is let go while the caller's scope and the store still exist.
    void TearDown() override { provider_.Reset(); }

    // The order of these members matters: the store comes first and goes last, and caller_ is
    // built from admin_, which must be declared above it to outlive it.
    Testing::ConfigStoreFixture store_{GetParam()};
    Platform::Security::Token admin_ = AdminCaller();
    KELvo::Security::CPeerTokenScope caller_{admin_};
    Platform::ComPtr<IAccountBookProvider> provider_;
};

TEST_P(ProviderStoreTest, RecordsHaveFiveKeysForGroupsAndSevenForUsersAndNoPassword)
{
    Bstr user;
    ASSERT_EQ(provider_->CreateObject(UD_OBJECT_TYPE_USER,
                                      InputText({{u"LoginName", u"alice"}, {u"DisplayName", u"Alice Smith"},
                                                 {u"Password", u"pw-never-returned"}, {u"ObjectType", u"1"}}),
                                      &user),
              S_OK);
    // The password was among the input but has no key here. AccountName and LoginName are the two
    // keys that the group record further down lacks.
    EXPECT_EQ(KeysOf(user), (std::set<std::u16string>{u"AccountName", u"Description", u"DisplayName", u"ID",
                                                      u"LoginName", u"ObjectType", u"SID"}));
    // Searches the raw text, so the password would also be noticed inside another key's value.
    EXPECT_EQ(user.View().find(u"pw-never-returned"), std::u16string_view::npos);

    Bstr group;
    ASSERT_EQ(provider_->CreateObject(UD_OBJECT_TYPE_GROUP, InputText({{u"DisplayName", u"Staff"}}), &group), S_OK);
    EXPECT_EQ(KeysOf(group),
              (std::set<std::u16string>{u"Description", u"DisplayName", u"ID", u"ObjectType", u"SID"}));

    // A store group without members lists as the empty list text; with one, its record.
    Bstr list;
    // The group is named by its SID; the call then lists its members and not the store's accounts.
    ASSERT_EQ(provider_->ListObjects(Bstr(SidOf(group)), UD_OBJECT_TYPE_UNKNOWN, &list), S_OK);
    EXPECT_EQ(list.View(), u"<PropertyMap>\r\n</PropertyMap>");
    ASSERT_EQ(provider_->AddGroupMember(Bstr(SidOf(group)), Bstr(SidOf(user))), S_OK);
    ASSERT_EQ(provider_->ListObjects(Bstr(SidOf(group)), UD_OBJECT_TYPE_UNKNOWN, &list), S_OK);
    // The list is a map with one item per member, so the count is that of the members.
    EXPECT_EQ(ParseMapText(list)->GetCount(), 1u);
}

TEST_P(ProviderStoreTest, StoreAccountsAreFoundByEveryIdForm)
{
    Bstr user;
    ASSERT_EQ(provider_->CreateObject(UD_OBJECT_TYPE_USER, InputText({{u"LoginName", u"alice"}}), &user), S_OK);
    const std::u16string sid = SidOf(user);
    // The path form starts with the computer name as the store itself gives it, so the test does
    // not depend on the machine it runs on.
    const std::u16string host = Platform::Utf8ToUtf16(CAccountStore::HostComputerName());
    struct Case {
        const char* name;
        _UD_OBJECT_TYPE type;
        _UD_ID_TYPE form;
        std::u16string id;
        // S_FALSE says that nothing was found, which is not a failure; the text then stays empty.
        HRESULT hr;
        std::u16string sid;
    } cases[] = {
        {"SID", UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, sid, S_OK, sid},
        {"SID as a group", UD_OBJECT_TYPE_GROUP, UD_ID_TYPE_SID, sid, S_FALSE, u""},
        {"ID", UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_ID, sid, S_OK, sid},
        {"account name", UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_ACCOUNT_NAME, u"alice", S_OK, sid},
        {"account name in other letter case", UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_ACCOUNT_NAME, u"ALICE", S_OK, sid},
        {"path", UD_OBJECT_TYPE_USER, UD_ID_TYPE_PATH, u"WinNT://" + host + u"/alice", S_OK, sid},
        {"built-in administrators", UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_SID, u"S-1-5-32-544", S_OK, u"S-1-5-32-544"},
        {"removed account", UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_ACCOUNT_NAME, u"nobody-here", S_FALSE, u""},
    };
    // The type filters even an exact match: alice's SID asked for as a group gives S_FALSE, while
    // the unknown type accepts her. The built-in administrators are found although this test never
    // created them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bstr text;
        EXPECT_EQ(provider_->FindObject(c.type, c.form, Bstr(c.id), &text), c.hr);
        // Empty text is no map to parse, so SidOf is called only when a record came back.
        EXPECT_EQ(text.Empty() ? u"" : SidOf(text), c.sid);
    }
    Bstr host16;
    EXPECT_EQ(provider_->get_HostName(&host16), S_OK);
    // This is the full host name, taken from another function than the computer name used in the
    // path above.
    EXPECT_EQ(host16.View(), FullyQualifiedHostName());
}

// Becomes the last part of the test's name, as in
// Backends/ProviderStoreTest.StoreAccountsAreFoundByEveryIdForm/Sqlite, where GoogleTest allows
// only letters, digits and underscores.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}
INSTANTIATE_TEST_SUITE_P(Backends, ProviderStoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         BackendName);

} // namespace
} // namespace ProviderTests
