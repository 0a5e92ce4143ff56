// The toolkit's access rules, built-in accounts and PIN hashes, and its accessor of the
// user properties database (over the in-memory fake registered under its class id).
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Configuration/SettingsKitSupport/DefaultAccess.h"
#include "Components/Common/PinHash/PinHash.h"
#include "Components/Configuration/SettingsKitSupport/UserPropertyAccessor.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Testing/TempStateRoot.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/ToolkitFakes/FakeSecurityManager.h"

#include <gtest/gtest.h>

#include <chrono>

namespace KELvo {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;
using Platform::Variant;

// Lists are compared by their text, so the order of the entries and the rights in parentheses are
// part of every expectation.
std::string AclText(const Security::CStringACL& acl) { return acl.ToBstr().Utf8(); }


TEST(SettingsKitAccessTest, DefaultAccessTextNamesTheAccountAlone)
{
    // An empty account means everyone. A SID and a name are both taken over as they are, without
    // rights in parentheses.
    EXPECT_EQ(MakeDefaultAccessText(u"").Utf8(), "Everyone");
    EXPECT_EQ(MakeDefaultAccessText(u"S-1-5-21-1-2-3-1001").Utf8(), "S-1-5-21-1-2-3-1001");
    EXPECT_EQ(MakeDefaultAccessText(u"KelvoUsers").Utf8(), "KelvoUsers");
}

TEST(SettingsKitAccessTest, LineAccessFollowsThePrimaryAddressAndTheSystemUser)
{
    constexpr std::u16string_view system = u"S-1-5-21-9-9-9-500";
    // With no address, a list naming an allowed account gets the system user at its end, without
    // rights in parentheses. An entry that user already had is replaced, so S-1-5-21-9-9-9-500(R),
    // Alice(RW) becomes Alice(RW), S-1-5-21-9-9-9-500. A list that is empty or holds only
    // Everyone, the system user or a deny entry ends with Everyone instead. With an address
    // Everyone is added or loses its restriction, and the system user is not.
    const struct {
        const char* what;
        const char16_t* before;
        std::u16string_view primary;
        std::u16string_view systemUser;
        const char* after;
    } cases[] = {
        {"named account, no address", u"Alice(RW)", u"", system, "Alice(RW), S-1-5-21-9-9-9-500"},
        {"system user listed already", u"S-1-5-21-9-9-9-500(R), Alice(RW)", u"", system,
         "Alice(RW), S-1-5-21-9-9-9-500"},
        {"empty list, no address", u"", u"", system, "Everyone"},
        {"only Everyone, no address", u"Everyone(R)", u"", system, "Everyone"},
        {"only the system user, no address", u"S-1-5-21-9-9-9-500", u"", system, "S-1-5-21-9-9-9-500, Everyone"},
        {"only a deny entry, no address", u"!Bob", u"", system, "!Bob, Everyone"},
        {"named account, no address, no system user", u"Alice(RW)", u"", u"", "Alice(RW)"},
        {"empty list, no address, no system user", u"", u"", u"", "Everyone"},
        {"named account with an address", u"Alice(RW), Everyone(R)", u"101", system, "Alice(RW), Everyone"},
        {"empty list with an address", u"", u"101", u"", "Everyone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new list for each case, so no entries carry over from the one before.
        Security::CStringACL acl;
        acl.Parse(c.before);
        ApplyDefaultLineAccess(acl, c.primary, c.systemUser);
        EXPECT_EQ(AclText(acl), c.after);
    }

    Security::CStringACL acl;
    acl.Parse(u"Alice(R)");
    AddSystemUserEntry(acl, u"");
    EXPECT_EQ(AclText(acl), "Alice(R)") << "without a system user nothing changes";
}

TEST(SettingsKitAccessTest, SystemUserCacheStaysEmptyUntilALookUpFindsTheUser)
{
    // The cached SID outlives a single test. It is cleared first so that earlier users of the
    // cache do not matter, and cleared again at the end so that later ones do not see this SID.
    StoreCallCenterSystemUserSid(Bstr());
    EXPECT_TRUE(CachedCallCenterSystemUserSid().Empty());
    // An empty SID counts as not found, just like a default Bstr, and must leave the cache empty.
    StoreCallCenterSystemUserSid(Bstr(u""));
    EXPECT_TRUE(CachedCallCenterSystemUserSid().Empty());
    StoreCallCenterSystemUserSid(Bstr(u"S-1-5-21-9-9-9-500"));
    EXPECT_EQ(CachedCallCenterSystemUserSid(), Bstr(u"S-1-5-21-9-9-9-500"));
    StoreCallCenterSystemUserSid(Bstr());
}

class SettingsKitBuiltInAccountTest : public Testing::TempStateRootTest {};

TEST_F(SettingsKitBuiltInAccountTest, BuiltInAccountsAreKnownByNameAndBySid)
{
    namespace Reg = Platform::Registry;
    Reg::Key identities;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Identities"), identities), 0);
    // Each account is stored as a value whose name is the account and whose data is its SID. The
    // lookups below come from both sides. Operators has an entry here but no number of its own.
    const std::pair<const char*, const char*> map[] = {
        {"KelvoUsers", "S-1-5-21-7-7-7-1001"},       {"KelvoAdmins", "S-1-5-21-7-7-7-1002"},
        {"KelvoServer", "S-1-5-21-7-7-7-1003"},      {"KelvoInternalAnonymous", "S-1-5-21-7-7-7-1004"},
        {"KelvoExternalAnonymous", "S-1-5-21-7-7-7-1005"}, {"Operators", "S-1-5-21-7-7-7-1006"},
    };
    for (const auto& [name, sid] : map) ASSERT_EQ(identities.SetString(name, sid), 0);

    // Index 0 alone does not tell an unknown account from a known one without a number: Operators
    // is known with index 0, while Stranger is not known. A caller has to look at the returned
    // bool.
    const struct {
        const char16_t* account;
        bool known;
        std::uint32_t index;
    } cases[] = {
        {u"KelvoUsers", true, 1},
        {u"KelvoAdmins", true, 2},
        {u"KelvoServer", true, 3},
        {u"KelvoInternalAnonymous", true, 4},
        {u"KelvoExternalAnonymous", true, 5},
        {u"S-1-5-21-7-7-7-1004", true, 4},
        {u"S-1-5-21-7-7-7-1005", true, 5},
        {u"Operators", true, 0},
        {u"S-1-5-21-7-7-7-1006", true, 0},
        {u"kelvousers", false, 0}, // names compare exactly
        {u"Stranger", false, 0},
        {u"S-1-5-21-7-7-7-9999", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.account));
        // Starts at a value no case expects, so a resolver that reports a known account without
        // setting its index is noticed.
        std::uint32_t index = 77;
        EXPECT_EQ(ResolveBuiltInAccount(c.account, &index), c.known);
        if (c.known) { EXPECT_EQ(index, c.index); }
        // The index is optional: leaving out the pointer must give the same answer.
        EXPECT_EQ(ResolveBuiltInAccount(c.account), c.known);
    }
}

TEST(SettingsKitAccessTest, PinHashesAreTheStoredDigestForm)
{
    // Hashes are stored and compared as text, so the upper-case hexadecimal form is fixed here
    // along with the digest itself. An empty PIN has a hash too and is not refused.
    const struct {
        const char16_t* pin;
        const char16_t* hash;
    } cases[] = {
        {u"", u"4DD1C89DF8002B409E089089CE8F24E7"},
        {u"1234", u"18CDB9BD250DD42C0063BD8D13E30D55"},
    };
    for (const auto& c : cases) EXPECT_EQ(HashPin(c.pin), c.hash) << Platform::Utf16ToUtf8(c.pin);
    EXPECT_EQ(HashPin(u"пин").size(), 32u) << "any text hashes";
    // Narrowing to a character set without Cyrillic would turn each of the three letters into a
    // question mark, and different PINs would then share one hash. The backslashes only escape the
    // question marks; the text is three of them.
    EXPECT_NE(HashPin(u"пин"), HashPin(u"?\?\?")) << "the text is hashed as UTF-8, not narrowed";
}

TEST(SettingsKitAccessTest, WorldDescriptorGrantsTheMaskToEveryoneOnly)
{
    namespace Sec = Platform::Security;
    // The list must hold exactly one entry, an allow entry for S-1-1-0, the well-known SID of
    // Everyone, and the mask must arrive there unchanged.
    const Sec::Acl acl = CreateWorldSecurityDescriptor(0x1F0003);
    ASSERT_EQ(acl.size(), 1u);
    EXPECT_EQ(acl[0].type, Sec::AceType::Allow);
    EXPECT_EQ(acl[0].sid.ToString(), "S-1-1-0");
    EXPECT_EQ(acl[0].mask, 0x1F0003u);
}

// Records the changes it is told of.
class CRecordingSink final : public Platform::ComObject<CRecordingSink, IPropertyNotification> {
public:
    // Notes a change as group/folder/name=value. The top-level folder is empty and leaves two
    // slashes, as in alice//DndMode=1. An empty variant leaves nothing after the equals sign; any
    // other value is read as a 32-bit integer. The lock is there because deliveries may arrive
    // while the test reads the list.
    Platform::HRESULT OnPropertyChange(const Bstr& group, const Bstr& folder, const Bstr& name,
                                       const Variant& value) override
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(group.Utf8() + "/" + folder.Utf8() + "/" + name.Utf8() +
                        (value.IsEmpty() ? std::string("=") : "=" + std::to_string(value.I4())));
        return S_OK;
    }
    // Returns a copy made under the lock, so the caller can compare it while further notifications
    // arrive.
    std::vector<std::string> Seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

class SettingsKitUserPropertiesTest : public ::testing::Test {
protected:
    // Creates the manager through its class id, as the toolkit's clients would, and so reaches the
    // fake registered there.
    ComPtr<IPropertyManager> Manager()
    {
        ComPtr<IPropertyManager> manager;
        EXPECT_EQ(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_ALL,
                                             IID_IPropertyManager, manager.PutVoid()),
                  S_OK);
        return manager;
    }
    // A member of the fixture, so each test begins with a store of its own and finds the class
    // registered before its body runs.
    Testing::ScopedFakePropertyManager fake_;
};

TEST_F(SettingsKitUserPropertiesTest, AccessorKeepsOneUsersGroupOpen)
{
    CUserPropertyAccessor accessor(Manager());
    accessor.OpenUser(u"alice", u"Custom");
    // The group stays open for the same user, but the custom folder still changes: the value
    // written next must land in Other, not in Custom.
    accessor.OpenUser(u"alice", u"Other");
    EXPECT_EQ(fake_.Store().GroupOpenings(u"alice"), 1) << "the same user keeps the open group";
    accessor.PutValue(UserFolderCustom, u"Greeting", Variant(std::int32_t{3}));
    EXPECT_EQ(fake_.Store().Value(u"alice", u"Other", u"Greeting"), Variant(std::int32_t{3}));

    // A null custom folder is allowed and stands for the top level, so values of the custom type
    // go to the folder with the empty name.
    accessor.OpenUser(u"bob", nullptr);
    EXPECT_EQ(fake_.Store().GroupOpenings(u"bob"), 1);
    accessor.PutValue(UserFolderCustom, u"Greeting", Variant(std::int32_t{4}));
    EXPECT_EQ(fake_.Store().Value(u"bob", u"", u"Greeting"), Variant(std::int32_t{4})) << "no custom folder: top level";
    // Only one group is kept at a time. Opening bob gave up alice's group, so coming back to her
    // opens it a second time.
    accessor.OpenUser(u"alice", nullptr);
    EXPECT_EQ(fake_.Store().GroupOpenings(u"alice"), 2) << "another user in between reopens";

    // The folder names are spelled out, so a change to them in the toolkit fails here; values
    // stored under the old name would no longer be found.
    const struct {
        std::int32_t type;
        const char* folder;
    } folders[] = {
        {UserFolderRoot, ""},
        {UserFolderPersonalAttendant, "PAASettings______15148CA2_E4F8_48BE_A718_82DD5186D741"},
        {UserFolderDialAssistant, "DASettings_______15148CA3_E4F8_48BE_A718_82DD5186D741"},
    };
    for (const auto& f : folders) {
        EXPECT_EQ(accessor.GetFolderName(f.type).Utf8(), f.folder);
        // The type number itself is the value, so each folder gets a different one and a mix-up of
        // folders shows. It is read back both from the store directly and through the accessor.
        accessor.PutValue(f.type, u"Mode", Variant(f.type));
        EXPECT_EQ(fake_.Store().Value(u"alice", Platform::Utf8ToUtf16(f.folder), u"Mode"), Variant(f.type));
        EXPECT_EQ(accessor.GetValue(f.type, u"Mode"), Variant(f.type));
    }
    // An unknown type must throw, not fall back to some folder. The failure line is reached only
    // if nothing was thrown.
    for (std::int32_t bad : {-1, 4}) {
        try {
            accessor.GetFolderName(bad);
            ADD_FAILURE() << bad;
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_INVALIDARG);
            EXPECT_EQ(e.Description().Utf8(), "Invalid folder type");
        }
    }
}

TEST_F(SettingsKitUserPropertiesTest, AccessorRefusesANullUserAndHoldsNoGroupAfterAFailedOpening)
{
    CUserPropertyAccessor accessor(Manager());
    try {
        // A null user name is an argument error, unlike a null custom folder, which has a meaning.
        accessor.OpenUser(nullptr, nullptr);
        ADD_FAILURE();
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_INVALIDARG);
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - pUserName");
    }
    // The code set here has to come out of OpenUser unchanged, so that a caller sees the reason
    // given by the database.
    fake_.Store().FailGroupOpenings(static_cast<Platform::HRESULT>(0xC0040401u));
    try {
        accessor.OpenUser(u"carol", nullptr);
        ADD_FAILURE();
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), static_cast<Platform::HRESULT>(0xC0040401u));
    }
    EXPECT_FALSE(accessor.HasOpenGroup());
    fake_.Store().FailGroupOpenings(S_OK);
    // The same user is opened again. If the accessor had kept carol as its current user after the
    // failure, the rule that the same user keeps the open group would skip this opening.
    accessor.OpenUser(u"carol", nullptr);
    EXPECT_TRUE(accessor.HasOpenGroup()) << "the next opening tries again";
}

TEST_F(SettingsKitUserPropertiesTest, FakeNotifiesSubscribersOfCommittedChangesOnly)
{
    ComPtr<IPropertyManager> manager = Manager();
    ComPtr<IPropertyNotificationManager> notifications;
    ASSERT_EQ(manager.As(&notifications), S_OK);
    // The two subscriptions differ in scope and in whether the value is sent: one follows a single
    // group and asks for values, the other follows every group without them. One change to alice
    // thus appears as alice//DndMode=1 in the first and alice//DndMode= in the second.
    ComPtr<CRecordingSink> withValue = CRecordingSink::Make(), everyGroup = CRecordingSink::Make();
    ComPtr<Platform::IUnknown> cookie1, cookie2;
    ASSERT_EQ(notifications->AdviseOne(withValue.Get(), Bstr(u"Alice"), Platform::VARIANT_TRUE, cookie1.Put()), S_OK);
    ASSERT_EQ(notifications->AdviseAll(everyGroup.Get(), Platform::VARIANT_FALSE, cookie2.Put()), S_OK);

    ComPtr<IPropertyGroup> alice, bob;
    ASSERT_EQ(manager->GetPropertyGroup(Bstr(u"alice"), alice.Put()), S_OK);
    ASSERT_EQ(manager->GetPropertyGroup(Bstr(u"bob"), bob.Put()), S_OK);
    ASSERT_EQ(alice->BeginBatch(), S_OK);
    ASSERT_EQ(alice->PutPropertyValue(Bstr(u""), Bstr(u"DndMode"), Variant(std::int32_t{1})), S_OK);
    Variant inBatch;
    ASSERT_EQ(alice->GetPropertyValue(RM_READ, Bstr(u""), Bstr(u"DndMode"), &inBatch), S_OK);
    EXPECT_EQ(inBatch, Variant(std::int32_t{1})) << "a batch reads its own writes";
    ASSERT_EQ(alice->EndBatch(), S_OK);
    // The same write as for alice, but the batch is aborted. It must neither reach a sink nor be
    // readable afterwards.
    ASSERT_EQ(bob->BeginBatch(), S_OK);
    ASSERT_EQ(bob->PutPropertyValue(Bstr(u""), Bstr(u"DndMode"), Variant(std::int32_t{1})), S_OK);
    ASSERT_EQ(bob->AbortBatch(), S_OK);
    // Made outside a batch, so it takes effect at once and is the only change of bob that is
    // announced.
    ASSERT_EQ(bob->PutPropertyValue(Bstr(u"F"), Bstr(u"MessageWaiting"), Variant(std::int32_t{2})), S_OK);
    // Notifications are delivered apart from the call that causes them, so the sinks are read only
    // after the deliveries are done. The ten seconds are an upper limit, not a fixed delay.
    ASSERT_TRUE(fake_.Store().WaitForDeliveries(std::chrono::seconds(10)));

    EXPECT_EQ(withValue->Seen(), std::vector<std::string>{"alice//DndMode=1"}) << "group names match in any case";
    EXPECT_EQ(everyGroup->Seen(), (std::vector<std::string>{"alice//DndMode=", "bob/F/MessageWaiting="}));
    Variant never;
    ASSERT_EQ(bob->GetPropertyValue(RM_READ, Bstr(u""), Bstr(u"DndMode"), &never), S_OK);
    EXPECT_TRUE(never.IsEmpty()) << "an aborted batch leaves nothing";

    // The cookie object keeps the subscription alive, which is why both cookies are held until the
    // checks above are done. The next change must not reach this sink, so its count stays at 1.
    cookie1.Reset();
    ASSERT_EQ(alice->PutPropertyValue(Bstr(u""), Bstr(u"DndMode"), Variant(std::int32_t{0})), S_OK);
    ASSERT_TRUE(fake_.Store().WaitForDeliveries(std::chrono::seconds(10)));
    EXPECT_EQ(withValue->Seen().size(), 1u) << "releasing the cookie ends the subscription";
}

TEST(SettingsKitFakesTest, SecurityManagerAnswersFromItsTable)
{
    Testing::ScopedFakeSecurityManager fake;
    // Rights are kept per user and access text, while a failure is kept per user and applies to
    // whatever text is asked.
    fake.Table().SetRights(u"alice", u"KelvoUsers(X)", 4);
    fake.Table().SetFailure(u"ghost", Platform::E_FAIL, u"Invalid user ID");
    ComPtr<ISecurityManager> manager;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_SecurityManager, nullptr, 23, IID_ISecurityManager, manager.PutVoid()),
              S_OK);
    std::int32_t rights = -1;
    EXPECT_EQ(manager->CheckAccessUser(Bstr(u"alice"), Bstr(u"KelvoUsers(X)"), &rights), S_OK);
    EXPECT_EQ(rights, 4);
    // A pair that is not in the table succeeds with no rights. The variable still holds 4 from the
    // call before, so the 0 must have been written by this one.
    EXPECT_EQ(manager->CheckAccessUser(Bstr(u"alice"), Bstr(u"Everyone"), &rights), S_OK);
    EXPECT_EQ(rights, 0);
    EXPECT_EQ(manager->CheckAccessUser(Bstr(u"ghost"), Bstr(u"Everyone"), &rights), Platform::E_FAIL);
    // Each question is recorded, the failed one included: three calls give three entries.
    EXPECT_EQ(fake.Table().Questions().size(), 3u);
}

} // namespace
} // namespace KELvo
