// The provider interface over scripted namespaces: finding by every ID form, lists and
// their text, protected identities, the change roles, mode switching, the process-wide
// directory's life, and the directory namespace that cannot be reached.
#include "ProviderTestSupport.h"

#include "Components/AccountBook/Provider/DirectoryNamespaceStandIn.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Testing/TempStateRoot.h"

namespace ProviderTests {
namespace {

using Platform::ComPtr;
using Platform::E_FAIL;
using Platform::S_FALSE;
using Platform::S_OK;

// These have static lifetime, which the case tables rely on when they keep c_str() pointers into
// them.
const std::u16string kAliceSid = DomainAccount(1000);
const std::u16string kStaffSid = DomainAccount(1001);

// The input text of a creation or change.
Bstr InputText(const std::vector<std::pair<std::u16string, std::u16string>>& items)
{
    // Returns the record as text, the form in which input crosses the provider interface, so the
    // provider has to parse it as it would a caller's.
    CPropertyMap map;
    for (const auto& [key, value] : items) {
        CPropertyMapItem item;
        item.SetString(KELvo::TVMF_VT_STRING, value);
        map.SetItem(key, item);
    }
    return RecordText(map);
}

// Runs the real provider over fake namespaces, in Standalone mode and as an administrator unless a
// case changes that. The process-wide directory is made by the first Create, so a case that wants
// another mode or environment must set it before then.
class ProviderTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        WriteIdentitiesAndRoles();
        // The mode is read when the directory is made. Rewriting this key later has no effect
        // until the last provider is released and a new one is created.
        WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
        // The contents are given as a function that is run on a namespace, since no namespace
        // exists yet at this point. In the Add calls, 1 stands for a user and 2 for a group.
        environment_->seedLocal = [](CFakeNamespace& local) {
            local.Add(1, kAliceSid, u"alice");
            local.Add(2, kStaffSid, u"Staff");
            local.Add(2, kAdminsSid, u"KelvoAdmins");
            local.Add(1, u"S-1-22-1-0", u"root");
        };
        // This user's SID belongs to another domain, so it can be found through the directory
        // namespace but not in Standalone mode.
        environment_->seedDirectory = [](CFakeNamespace& directory) {
            directory.Add(1, kForeignUserSid, u"bob");
        };
        // The lambda reads environment_ when it is called, not now, so a case may put another
        // environment in its place before Create. The count shows how often a directory was really
        // set up.
        UseDirectoryEnvironment([this] {
            ++made_;
            return environment_;
        });
    }
    // The installed lambda holds this fixture's address, so it must be taken out before the
    // fixture is destroyed.
    void TearDown() override { UseDirectoryEnvironment(nullptr); }

    // EXPECT is used because ASSERT cannot return from a function with a result. If creation
    // fails, the caller gets an empty pointer along with the recorded failure.
    ComPtr<IAccountBookProvider> Create()
    {
        ComPtr<IAccountBookProvider> provider;
        EXPECT_EQ(CAccountBookProvider::CreateInstance(nullptr, IAccountBookProvider::iid, provider.PutVoid()), S_OK);
        return provider;
    }

    std::shared_ptr<CFakeEnvironment> environment_ = std::make_shared<CFakeEnvironment>();
    int made_ = 0;
    // Must stay above caller_: members are built in order and destroyed in reverse, so the token
    // exists before the scope that uses it and outlasts it. A case can open a scope of its own to
    // act as somebody else for a while.
    Platform::Security::Token admin_ = AdminCaller();
    KELvo::Security::CPeerTokenScope caller_{admin_};
};

// One lookup and its outcome. A null sid covers two outcomes: S_FALSE for an object that does not
// exist, with an empty description, and E_FAIL for an ID that cannot be used, with a message.
struct FindCase {
    const char* name;
    std::int32_t type;
    std::int32_t idType;
    const char16_t* id;
    HRESULT hr;
    const char16_t* sid;       // of the record found; null: none
    const char* description;   // of a failure
};

TEST_F(ProviderTest, FindObjectByEveryIdForm)
{
    // The ID forms run from 1 to 5: any ID (identity name or SID), SID, well-known name, path,
    // account name. 0 and 6 lie just outside and must be refused, even though "KelvoAdmins" would
    // be found under form 1.
    const FindCase cases[] = {
        {"identity name as ID", 0, 1, u"KelvoAdmins", S_OK, kAdminsSid, ""},
        {"identity name as well-known name", 2, 3, u"KelvoAdmins", S_OK, kAdminsSid, ""},
        {"unknown identity name", 0, 1, u"NoSuchIdentity", S_FALSE, nullptr, ""},
        {"SID of a group, any type", 0, 2, kStaffSid.c_str(), S_OK, kStaffSid.c_str(), ""},
        {"SID of a group asked as a user", 1, 2, kStaffSid.c_str(), S_FALSE, nullptr, ""},
        {"SID as ID", 1, 1, kAliceSid.c_str(), S_OK, kAliceSid.c_str(), ""},
        {"SID no object has", 0, 2, u"S-1-5-21-100-200-300-4242", S_FALSE, nullptr, ""},
        {"text that is not a SID", 0, 2, u"S-bogus", E_FAIL, nullptr,
         "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)"},
        {"account name", 0, 5, u"root", S_OK, u"S-1-22-1-0", ""},
        {"account name nobody has", 0, 5, u"no-such-account-kelvo", S_FALSE, nullptr, ""},
        {"path", 1, 4, u"WinNT://HOST/alice", S_OK, kAliceSid.c_str(), ""},
        {"path no namespace owns", 0, 4, u"LDAP://CN=bob", E_FAIL, nullptr,
         "Invalid object directory path: LDAP://CN=bob"},
        {"SID of another domain in standalone mode", 0, 2, kForeignUserSid, E_FAIL, nullptr,
         "Invalid object SID: S-1-5-21-7-8-9-1105"},
        {"form 0", 0, 0, u"KelvoAdmins", E_FAIL, nullptr, "Invalid object ID format"},
        {"form 6", 0, 6, u"KelvoAdmins", E_FAIL, nullptr, "Invalid object ID format"},
    };
    auto provider = Create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with text in it, since the cases without a record expect it to be empty
        // afterwards.
        Bstr text(u"stale");
        // The casts let the table hold plain numbers, the invalid forms 0 and 6 among them.
        const CallResult result = Call(provider->FindObject(static_cast<_UD_OBJECT_TYPE>(c.type),
                                                            static_cast<_UD_ID_TYPE>(c.idType), Bstr(c.id), &text));
        EXPECT_EQ(result.hr, c.hr);
        if (!c.sid) {
            EXPECT_TRUE(text.View().empty());
            EXPECT_EQ(result.description, c.description);
            continue;
        }
        CPropertyMapPtr record = ParseMapText(text);
        EXPECT_EQ(record->GetItem(kKeySID).GetText(), std::u16string_view(c.sid));
    }
    // The SID does exist, so the error can come only from the missing output pointer.
    EXPECT_EQ(provider->FindObject(UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_SID, Bstr(kStaffSid), nullptr),
              Platform::E_INVALIDARG);
}

TEST_F(ProviderTest, RecordsAndListsCrossAsPropertyMapElements)
{
    auto provider = Create();
    Bstr text;
    ASSERT_EQ(provider->FindObject(UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_SID, Bstr(kStaffSid), &text), S_OK);
    // A single record has its first item directly after the opening tag, while a list has a line
    // break there. The checks on the two prefixes keep the forms apart.
    EXPECT_TRUE(text.View().starts_with(u"<PropertyMap><"));
    EXPECT_TRUE(text.View().ends_with(u"</PropertyMap>"));

    // An empty ID lists the objects of the namespace; a group's ID, as further down, lists that
    // group's members.
    ASSERT_EQ(provider->ListObjects(Bstr(), UD_OBJECT_TYPE_GROUP, &text), S_OK);
    EXPECT_TRUE(text.View().starts_with(u"<PropertyMap>\r\n<"));
    CPropertyMapPtr list = ParseMapText(text);
    EXPECT_EQ(list->GetCount(), 2u); // Staff and KelvoAdmins, not the users

    // A group without members: the empty list text.
    ASSERT_EQ(provider->ListObjects(Bstr(kStaffSid), UD_OBJECT_TYPE_UNKNOWN, &text), S_OK);
    EXPECT_EQ(text.View(), u"<PropertyMap>\r\n</PropertyMap>");
    // Shows that the group's ID was turned into a member listing, since an empty result alone
    // would not tell which call was made.
    EXPECT_EQ(environment_->local->Calls().back(), "ListGroupMembers " + Platform::Utf16ToUtf8(kStaffSid));

    // "nobody" is neither an identity name nor a SID. The output still holds the previous list
    // before this call and must come back empty.
    const CallResult bad = Call(provider->ListObjects(Bstr(u"nobody"), UD_OBJECT_TYPE_UNKNOWN, &text));
    EXPECT_EQ(bad.hr, E_FAIL);
    EXPECT_EQ(bad.description, "Invalid object ID: nobody");
    EXPECT_TRUE(text.View().empty());
}

TEST_F(ProviderTest, ServerIdentitiesCannotBeChangedOrRemovedButMayHoldMembers)
{
    auto provider = Create();
    // The identity is given by name here and by SID in the change below. Both mean the same group,
    // so protection must not depend on the form of the ID, and each message repeats the ID as the
    // caller gave it.
    CallResult removed = Call(provider->RemoveObject(UD_OBJECT_TYPE_UNKNOWN, Bstr(u"KelvoAdmins")));
    EXPECT_EQ(removed.hr, E_FAIL);
    EXPECT_EQ(removed.description, "Cannot delete special Kelvo Call Center Server account: KelvoAdmins");
    Bstr text;
    CallResult modified =
        Call(provider->ModifyObject(UD_OBJECT_TYPE_GROUP, Bstr(kAdminsSid), InputText({{u"Description", u"x"}}), &text));
    EXPECT_EQ(modified.hr, E_FAIL);
    EXPECT_EQ(modified.description, "Cannot modify special Kelvo Call Center Server account: S-1-22-2-5002");
    // The refusal must come before the namespace is asked. rfind with position 0 tests the start
    // of the call's text, so a SID or name further along cannot match.
    for (const auto& call : environment_->local->Calls()) {
        EXPECT_NE(call.rfind("RemoveObject", 0), 0u) << call;
        EXPECT_NE(call.rfind("ModifyObject", 0), 0u) << call;
    }

    EXPECT_EQ(provider->AddGroupMember(Bstr(u"KelvoAdmins"), Bstr(kAliceSid)), S_OK);
    // Starts as false, so the true expected next has to come from the call.
    Platform::VARIANT_BOOL member = Platform::VARIANT_FALSE;
    EXPECT_EQ(provider->IsGroupMember(Bstr(u"KelvoAdmins"), Bstr(kAliceSid), &member), S_OK);
    EXPECT_EQ(member, Platform::VARIANT_TRUE);
    EXPECT_EQ(provider->DelGroupMember(Bstr(u"KelvoAdmins"), Bstr(kAliceSid)), S_OK);
    EXPECT_EQ(provider->IsGroupMember(Bstr(u"KelvoAdmins"), Bstr(kAliceSid), &member), S_OK);
    EXPECT_EQ(member, Platform::VARIANT_FALSE);

    // The group's ID is resolved first, so it is the one reported.
    CallResult both = Call(provider->IsGroupMember(Bstr(u"bad-group"), Bstr(u"bad-object"), &member));
    EXPECT_EQ(both.hr, E_FAIL);
    EXPECT_EQ(both.description, "Invalid object ID: bad-group");
}

TEST_F(ProviderTest, ChangesNeedTheAdministratorsOrServerRoleAndReadsStayOpen)
{
    using Change = std::function<HRESULT(IAccountBookProvider&)>;
    // The changes are kept as functions so that the same set runs for each caller. ModifyObject
    // stands before RemoveObject because both act on alice, and the membership is added before it
    // is taken away.
    const std::pair<const char*, Change> changes[] = {
        {"CreateObject",
         [](IAccountBookProvider& p) {
             Bstr out;
             return p.CreateObject(UD_OBJECT_TYPE_GROUP, InputText({{u"DisplayName", u"Night shift"}}), &out);
         }},
        {"ModifyObject",
         [](IAccountBookProvider& p) {
             Bstr out;
             return p.ModifyObject(UD_OBJECT_TYPE_USER, Bstr(kAliceSid), InputText({{u"Description", u"x"}}), &out);
         }},
        {"RemoveObject", [](IAccountBookProvider& p) { return p.RemoveObject(UD_OBJECT_TYPE_USER, Bstr(kAliceSid)); }},
        {"AddGroupMember",
         [](IAccountBookProvider& p) { return p.AddGroupMember(Bstr(kStaffSid), Bstr(kAliceSid)); }},
        {"DelGroupMember",
         [](IAccountBookProvider& p) { return p.DelGroupMember(Bstr(kStaffSid), Bstr(kAliceSid)); }},
    };
    const std::pair<const char*, Platform::Security::Token> callers[] = {
        {"stranger", StrangerCaller()}, {"user", UserCaller()}, {"administrator", AdminCaller()},
        {"server", ServerCaller()},
    };
    // One provider, created as administrator, serves all four callers. The role must therefore be
    // judged from the caller of each call, not from whoever created the provider.
    auto provider = Create();
    for (const auto& [callerName, token] : callers) {
        const bool allowed = std::string(callerName) == "administrator" || std::string(callerName) == "server";
        KELvo::Security::CPeerTokenScope scope(token);
        environment_->local->Add(1, kAliceSid, u"alice"); // back after an earlier caller removed her
        for (const auto& [changeName, change] : changes) {
            SCOPED_TRACE(std::string(callerName) + " " + changeName);
            // The count of namespace calls is taken before the change. A refused change must leave
            // it the same, which proves the role is checked first: an error code alone could also
            // come after the work was done.
            const std::size_t before = environment_->local->Calls().size();
            const HRESULT hr = change(*provider);
            if (allowed) {
                EXPECT_EQ(hr, S_OK);
                continue;
            }
            EXPECT_EQ(hr, Platform::E_ACCESSDENIED);
            EXPECT_EQ(environment_->local->Calls().size(), before) << "the namespace was reached";
        }
        // Reads answer everybody.
        Bstr text;
        // Reads run after the changes. For the administrator and the server alice has been removed
        // by then, and asking about her membership must still succeed.
        EXPECT_EQ(provider->ListObjects(Bstr(), UD_OBJECT_TYPE_UNKNOWN, &text), S_OK);
        EXPECT_EQ(provider->FindObject(UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_SID, Bstr(kStaffSid), &text), S_OK);
        Platform::VARIANT_BOOL member;
        EXPECT_EQ(provider->IsGroupMember(Bstr(kStaffSid), Bstr(kAliceSid), &member), S_OK);
    }
}

TEST_F(ProviderTest, SetDirectoryModeNeedsTheRoleToo)
{
    // In Standalone mode the request would change nothing even when allowed, so AD mode is needed
    // to see the role make a difference.
    WriteAccountBookKey({{"DirectoryMode", "AD"}});
    auto provider = Create();
    const Platform::Security::Token stranger = StrangerCaller();
    {
        // The scope ends with this block, so the second request below runs as the fixture's
        // administrator again.
        KELvo::Security::CPeerTokenScope scope(stranger);
        EXPECT_EQ(provider->SetDirectoryMode(UD_DIRECTORY_MODE_DOMAIN), Platform::E_ACCESSDENIED);
    }
    // A refused request must have no effect as well as return an error.
    EXPECT_FALSE(ProcessDirectory()->DomainFirst());
    EXPECT_EQ(provider->SetDirectoryMode(UD_DIRECTORY_MODE_DOMAIN), S_OK);
    EXPECT_TRUE(ProcessDirectory()->DomainFirst());
}

// One start-up and one mode request. The two flags tell which namespace answers a plain listing
// before and after the request.
struct SwitchCase {
    const char* name;
    const char* mode;
    DomainRole role;
    _UD_DIRECTORY_MODE requested;
    bool directoryFirstBefore;
    bool directoryFirstAfter;
};

TEST_F(ProviderTest, SetDirectoryModeOnlyPutsTheDirectoryFirstOnAMemberInADMode)
{
    // The first row alone changes the order, from local first to directory first. A controller has
    // the directory first from the start, so the same request leaves it as it is; the other rows
    // stay local.
    const SwitchCase cases[] = {
        {"member in AD mode", "AD", kRoleMember, UD_DIRECTORY_MODE_DOMAIN, false, true},
        {"member asked for AD", "AD", kRoleMember, UD_DIRECTORY_MODE_AD, false, false},
        {"member asked for standalone", "AD", kRoleMember, UD_DIRECTORY_MODE_STANDALONE, false, false},
        {"standalone", "Standalone", kRoleMember, UD_DIRECTORY_MODE_DOMAIN, false, false},
        {"controller", "AD", kRoleController, UD_DIRECTORY_MODE_DOMAIN, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAccountBookKey({{"DirectoryMode", c.mode}});
        // The provider of the previous pass was released at the end of the loop body, so Create
        // makes a new directory from this key and environment. The contents set in SetUp went with
        // the replaced environment.
        environment_ = std::make_shared<CFakeEnvironment>();
        environment_->facts.role = c.role;
        auto provider = Create();
        // A null namespace counts as zero calls, so the comparison also works in a mode that has
        // no directory namespace.
        auto callsOf = [](CFakeNamespace* space) { return space ? space->Calls().size() : 0u; };
        // Finds out who answers by comparing the call counts around one listing. If local stays at
        // 3 and directory goes from 2 to 3, the answer is "directory". Local is tested first, and
        // "nobody" fails either expectation.
        auto listedBy = [&]() -> std::string {
            const std::size_t local = callsOf(environment_->local);
            const std::size_t directory = callsOf(environment_->directory);
            Bstr text;
            EXPECT_EQ(provider->ListObjects(Bstr(), UD_OBJECT_TYPE_UNKNOWN, &text), S_OK);
            if (callsOf(environment_->local) > local)
                return "local";
            return callsOf(environment_->directory) > directory ? "directory" : "nobody";
        };
        EXPECT_EQ(listedBy(), c.directoryFirstBefore ? "directory" : "local");
        // A request that has no effect still returns S_OK, so a caller cannot tell from the result
        // whether the order changed.
        EXPECT_EQ(provider->SetDirectoryMode(c.requested), S_OK);
        EXPECT_EQ(listedBy(), c.directoryFirstAfter ? "directory" : "local");
        // A second request changes nothing more, and the mode read at start-up stays.
        EXPECT_EQ(provider->SetDirectoryMode(c.requested), S_OK);
        EXPECT_EQ(listedBy(), c.directoryFirstAfter ? "directory" : "local");
        // The reported mode and the order of the namespaces are separate: a member switched to
        // directory first still reports AD.
        _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_UNKNOWN;
        EXPECT_EQ(provider->get_DirectoryMode(&mode), S_OK);
        EXPECT_EQ(mode, std::string(c.mode) == "AD" ? UD_DIRECTORY_MODE_AD : UD_DIRECTORY_MODE_STANDALONE);
        // Creation goes to the primary namespace.
        Bstr out;
        EXPECT_EQ(provider->CreateObject(UD_OBJECT_TYPE_GROUP, InputText({{u"DisplayName", u"G"}}), &out), S_OK);
        CFakeNamespace* primary = c.directoryFirstAfter ? environment_->directory : environment_->local;
        // After a creation the last call is the lookup of the new object by its SID, so finding it
        // in this namespace's calls shows where the group was made. The expected SID is the one
        // for 1000, with no seeded objects in this environment.
        EXPECT_EQ(primary->Calls().back(), "FindObjectBySid " + Platform::Utf16ToUtf8(DomainAccount(1000 + 0)))
            << "created elsewhere";
    }
}

TEST_F(ProviderTest, ProvidersOfAProcessShareOneDirectoryUntilTheLastIsReleased)
{
    auto first = Create();
    auto second = Create();
    // The second provider joined the directory of the first, so the environment was asked for
    // once.
    EXPECT_EQ(made_, 1);
    Bstr host;
    EXPECT_EQ(second->get_HostName(&host), S_OK);
    EXPECT_EQ(host.View(), u"pbx.corp.local");
    // Releasing the creator must not end the directory while the second provider uses it. It goes
    // with the last release, whichever provider that is.
    first.Reset();
    EXPECT_TRUE(ProcessDirectory());
    second.Reset();
    EXPECT_FALSE(ProcessDirectory());
    EXPECT_EQ(environment_->alive.load(), 0);

    // Written after the last release, so the next Create reads it into a new directory and the
    // environment count goes to 2.
    WriteAccountBookKey({{"DirectoryMode", "AD"}});
    auto third = Create();
    EXPECT_EQ(made_, 2);
    _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_UNKNOWN;
    EXPECT_EQ(third->get_DirectoryMode(&mode), S_OK);
    EXPECT_EQ(mode, UD_DIRECTORY_MODE_AD);
}

TEST_F(ProviderTest, AnUnusableModeFailsEveryCreationUntilCorrected)
{
    WriteAccountBookKey({{"DirectoryMode", "Domain"}});
    // Tried twice to show that a failed creation leaves nothing behind: the second attempt must
    // read the key again and fail with the same message, not find a half-made directory.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ComPtr<IAccountBookProvider> provider;
        const CallResult result =
            Call(CAccountBookProvider::CreateInstance(nullptr, IAccountBookProvider::iid, provider.PutVoid()));
        EXPECT_EQ(result.hr, E_FAIL);
        EXPECT_EQ(result.description, "Directory mode not set or set incorrectly (Domain)");
        EXPECT_FALSE(provider);
        EXPECT_FALSE(ProcessDirectory());
    }
    // Lower case here and "Standalone" in SetUp are both accepted, so the mode's name is compared
    // without regard to case.
    WriteAccountBookKey({{"DirectoryMode", "standalone"}});
    EXPECT_TRUE(Create());
}

// The directory namespace of this build cannot reach a directory server: AD mode still
// starts, the failure is logged once, and using the namespace fails with its message.
class UnreachableDirectoryEnvironment : public CFakeEnvironment {
public:
    // Replaces the directory namespace alone; the local one stays the fake. The owner is passed on
    // because the failure is reported through it.
    CDirectoryNamespacePtr MakeDirectoryNamespace(INamespaceOwner& owner) override
    {
        return CDirectoryNamespacePtr(new CUnreachableDirectoryNamespace(&owner));
    }
};

TEST_F(ProviderTest, AnUnreachableDirectoryIsLoggedOnceAndFailsItsRequests)
{
    WriteAccountBookKey({{"DirectoryMode", "AD"}});
    // Must exist before the first start, or the one event would be missed.
    EventCapture events;
    // Each pass has a new directory and a new environment, yet one event is expected in total.
    // What remembers that the failure was logged must therefore outlive both objects.
    for (int start = 0; start < 2; ++start) {
        // Uses the directory object itself instead of a provider, so the failure arrives as a
        // ComError exception and not as a result code.
        CDirectoryInfoPtr directory(new CDirectoryInfo(std::make_shared<UnreachableDirectoryEnvironment>()));
        directory->InitializeNamespaces();
        EXPECT_EQ(directory->Mode(), kModeAD);
        try {
            // The SID belongs to another domain, so the request goes to the directory namespace.
            // Start-up has already succeeded, and the failure shows up here.
            directory->FindObject(0, kIdSid, kForeignUserSid);
            ADD_FAILURE() << "found in an unreachable directory";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), E_FAIL);
            EXPECT_TRUE(e.Description().Utf8().starts_with("Cannot initialize Active Directory namespace .")) << e.what();
        }
    }
    const auto logged = events.WithId(0xC004050C);
    // ASSERT stops the case if the count is wrong, because the lines below index the first entry.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].category, kCategoryGeneral);
    EXPECT_EQ(logged[0].type, Platform::EventLog::EventType::Error);
    // The first insert is the failure's result code in hexadecimal digits without a prefix, the
    // second its message.
    EXPECT_EQ(logged[0].inserts, (std::vector<std::string>{"80004001", "No directory server connection is available"}));
}

} // namespace
} // namespace ProviderTests
