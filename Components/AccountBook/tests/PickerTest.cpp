// The object picker: what the chooser is shown for each directory mode, the choice in its
// order as paths and as user objects, a cancel, and the errors before and after the choice;
// then the picker over the provider itself, where AD mode shows the computer's users and the
// directory server's.
#include "Components/AccountBook/Client/AccountBook.h"
#include "Components/AccountBook/Client/UserChooser.h"
#include "Components/AccountBook/tests/ClientFakeProvider.h"
#include "Components/AccountBook/tests/ProviderTestSupport.h"
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace ClientTests {
namespace {

using AccountBookClient::CAccountBook;
using AccountBookClient::IUserChooser;
using AccountBookClient::UserPickerListing;

// Answers with the paths of the listed users it is told to choose, by login name (the end
// of a computer's path) or by display name.
class ScriptedChooser final : public IUserChooser {
public:
    // No value at all stands for a cancel, while an empty vector would be a choice of nobody;
    // ChooseUsers keeps the two apart.
    explicit ScriptedChooser(std::optional<std::vector<std::u16string>> names) : names_(std::move(names)) {}

    // Follows the order of the scripted names, not of the listing: names carol, alice against a
    // listing of alice, bob, carol give carol's path, then alice's. A name that fits no listed
    // user adds nothing, and one that fits two users adds both.
    std::optional<std::vector<std::u16string>> ChooseUsers(const UserPickerListing& listing) override
    {
        // Counting and copying come before the cancel check, so a cancelled choice still shows
        // that the chooser was asked and with what.
        ++asked;
        shown = listing;
        if (!names_)
            return std::nullopt;
        std::vector<std::u16string> paths;
        for (const auto& name : *names_) {
            const std::u16string suffix = u"/" + name;
            for (const auto& user : listing.users)
                if (user.path.ends_with(suffix) || user.name == name)
                    paths.push_back(user.path);
        }
        return paths;
    }

    int asked = 0;
    UserPickerListing shown;

private:
    std::optional<std::vector<std::u16string>> names_;
};

// Unpacks an array of strings. For a variant of another type it records a test failure and returns
// nothing before the array is touched, so a caller that expects an empty result still fails when
// the picker gave no array.
std::vector<std::u16string> Strings(const Platform::Variant& value)
{
    EXPECT_EQ(value.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    std::vector<std::u16string> strings;
    if (value.Type() != (Platform::VT_ARRAY | Platform::VT_BSTR))
        return strings;
    // Starts at -1 so that a call which leaves the bound unset is not taken for the expected 0.
    Platform::LONG lower = -1;
    EXPECT_EQ(value.Array()->GetLBound(1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    for (const auto& element : value.Array()->Elements())
        strings.emplace_back(element.Str().View());
    return strings;
}

// Runs the client's picker against a faked provider. A test steers what the provider answers
// through d_ and reads from it which calls were made.
class PickerTest : public ::testing::Test {
protected:
    PickerTest()
    {
        // All three users are listed, but only alice and carol get a record by path below. Bob can
        // therefore be chosen and then not found, which the test of an unknown path relies on; a
        // record for him would break it.
        d_->lists[u""] = ListOf({UserRecord(u"S-1-5-21-1-2-3-1000", u"alice", u"Alice Smith", u"PBX\\alice"),
                                 UserRecord(u"S-1-5-21-1-2-3-1002", u"bob", u"Bob Jones", u"PBX\\bob"),
                                 UserRecord(u"S-1-5-21-1-2-3-1003", u"carol", u"Carol", u"PBX\\carol")});
        d_->records[u"WinNT://PBX/alice"] = UserRecord(u"S-1-5-21-1-2-3-1000", u"alice", u"Alice Smith", u"PBX\\alice");
        d_->records[u"WinNT://PBX/carol"] = UserRecord(u"S-1-5-21-1-2-3-1003", u"carol", u"Carol", u"PBX\\carol");
    }

    // The chooser has to be set before the picker is made, because a picker keeps the one it was
    // made with. Calling this again on the same book changes the chooser for later pickers only. A
    // null chooser is passed on and leaves the book without one of its own.
    ComPtr<IUdObjectPicker> PickerWith(std::shared_ptr<ScriptedChooser> chooser)
    {
        book_->SetUserChooser(std::move(chooser));
        ComPtr<IUdObjectPicker> picker;
        EXPECT_EQ(book_->GetObjectPicker(picker.Put()), S_OK);
        return picker;
    }

    // The order of these members matters: class_ is built from d_, so d_ stands above it.
    // Destruction runs the other way, so the book's reference goes first and the state root last.
    Testing::TempStateRoot root_;
    std::shared_ptr<FakeDirectory> d_ = std::make_shared<FakeDirectory>();
    FakeProviderClass class_{d_};
    ComPtr<CAccountBook> book_ = CAccountBook::Make();
};

TEST_F(PickerTest, ChosenUsersComeBackInTheOrderOfTheChoice)
{
    // Carol before alice is the reverse of the listing, so a picker that answered in listing order
    // would fail here.
    auto chooser = std::make_shared<ScriptedChooser>(std::vector<std::u16string>{u"carol", u"alice"});
    ComPtr<IUdObjectPicker> picker = PickerWith(chooser);

    Platform::Variant paths;
    EXPECT_EQ(picker->SelectUserPaths(&paths), S_OK);
    EXPECT_EQ(Strings(paths), (std::vector<std::u16string>{u"WinNT://PBX/carol", u"WinNT://PBX/alice"}));

    // What the operator was shown: the computer's own users, several at a time.
    EXPECT_EQ(chooser->shown.mode, UD_DIRECTORY_MODE_STANDALONE);
    EXPECT_EQ(chooser->shown.targetComputer, u"pbx.example.org");
    EXPECT_EQ(chooser->shown.scopeTypes, 0x1u);
    EXPECT_TRUE(chooser->shown.multiSelect);
    // An assertion that ends the test, since the lines after it index into the list.
    ASSERT_EQ(chooser->shown.users.size(), 3u);
    // Bob was not chosen but must still be shown: name carries his display name, while his login
    // name appears only at the end of the path.
    EXPECT_EQ(chooser->shown.users[1].name, u"Bob Jones");
    EXPECT_EQ(chooser->shown.users[1].path, u"WinNT://PBX/bob");
    EXPECT_EQ(chooser->shown.users[1].className, u"user");
    // The provider is asked for users alone, so groups need no filtering on the client's side.
    EXPECT_EQ(d_->CallsOf("ListObjects").back().type, UD_OBJECT_TYPE_USER);

    ComPtr<IUdObjects> users;
    EXPECT_EQ(picker->SelectUsers(users.Put()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(users->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    std::vector<std::u16string> logins;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUdObject> object;
        // The collection counts from 0, as the loop does, unlike collections that start at 1.
        ASSERT_EQ(users->get_Item(i, object.Put()), S_OK);
        ComPtr<IUdUser> user;
        ASSERT_EQ(object.As(&user), S_OK);
        Bstr login;
        EXPECT_EQ(user->get_LoginName(&login), S_OK);
        logins.emplace_back(login.View());
    }
    EXPECT_EQ(logins, (std::vector<std::u16string>{u"carol", u"alice"}));
    // Two lookups across both selections means one for each chosen user, made for SelectUsers;
    // choosing paths alone looks nothing up. They run in the order of the choice, carol first, and
    // by path.
    const auto finds = d_->CallsOf("FindObject");
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].type, UD_OBJECT_TYPE_USER);
    EXPECT_EQ(finds[0].form, UD_ID_TYPE_PATH);
    EXPECT_EQ(finds[0].id, u"WinNT://PBX/carol");
}

// S_FALSE is a success code, so a caller that tests only for failure goes on to use the result.
// That is why a cancel has to hand back a real empty array and a real empty collection instead of
// nothing.
TEST_F(PickerTest, CancelGivesAnEmptyArrayAndAnEmptyCollection)
{
    ComPtr<IUdObjectPicker> picker = PickerWith(std::make_shared<ScriptedChooser>(std::nullopt));
    Platform::Variant paths;
    EXPECT_EQ(picker->SelectUserPaths(&paths), S_FALSE);
    EXPECT_TRUE(Strings(paths).empty());

    ComPtr<IUdObjects> users;
    EXPECT_EQ(picker->SelectUsers(users.Put()), S_FALSE);
    ASSERT_TRUE(users);
    // Starts at -1, so a count that was never written can't pass for 0.
    std::int32_t count = -1;
    EXPECT_EQ(users->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(d_->CallsOf("FindObject").empty());
}

// Each accepted mode gives the chooser a fixed set of scope bits. 0x36F and 0x13B both contain 0x1
// and 0x2, the bits that the provider tests further down expect on the computer's and the
// directory server's users.
TEST_F(PickerTest, DirectoryModeDecidesTheScopesAndAnUnknownModeShowsNothing)
{
    struct Case {
        _UD_DIRECTORY_MODE mode;
        std::uint32_t scopes; // 0: refused
    } cases[] = {
        {UD_DIRECTORY_MODE_STANDALONE, 0x1},
        {UD_DIRECTORY_MODE_DOMAIN, 0x36F},
        {UD_DIRECTORY_MODE_AD, 0x13B},
        {UD_DIRECTORY_MODE_UNKNOWN, 0},
        {static_cast<_UD_DIRECTORY_MODE>(4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Set before the picker is made, so the mode holds for both making the picker and
        // selecting with it.
        d_->mode = c.mode;
        auto chooser = std::make_shared<ScriptedChooser>(std::vector<std::u16string>{u"alice"});
        ComPtr<IUdObjectPicker> picker = PickerWith(chooser);
        // Begins as a string so that the VT_EMPTY check below shows the picker clearing the
        // caller's variant when it refuses, not merely leaving it alone.
        Platform::Variant paths(Bstr(u"stale"));
        ComPtr<IUdObjects> users;
        if (c.scopes) {
            EXPECT_EQ(picker->SelectUserPaths(&paths), S_OK);
            EXPECT_EQ(chooser->shown.scopeTypes, c.scopes);
            continue;
        }
        EXPECT_EQ(picker->SelectUserPaths(&paths), Platform::E_FAIL);
        EXPECT_EQ(ThreadErrorText(), "Invalid directory mode");
        EXPECT_EQ(paths.Type(), Platform::VT_EMPTY);
        EXPECT_EQ(picker->SelectUsers(users.Put()), Platform::E_FAIL);
        EXPECT_EQ(ThreadErrorText(), "Invalid directory mode");
        EXPECT_FALSE(users);
        // The mode is checked before anybody is asked: after two refused selections the count is
        // still 0.
        EXPECT_EQ(chooser->asked, 0);
    }
}

// Alice is found first and bob then fails, so the test shows that one unknown path fails the whole
// selection and that the objects already fetched are not handed out as a partial collection.
TEST_F(PickerTest, ChosenPathTheDirectoryDoesNotKnowEndsTheSelection)
{
    ComPtr<IUdObjectPicker> picker =
        PickerWith(std::make_shared<ScriptedChooser>(std::vector<std::u16string>{u"alice", u"bob"}));
    ComPtr<IUdObjects> users;
    EXPECT_EQ(picker->SelectUsers(users.Put()), Platform::E_FAIL);
    EXPECT_EQ(ThreadErrorText(), "Directory object not found: WinNT://PBX/bob");
    EXPECT_FALSE(users);
}

// Covers two separate refusals: no chooser to ask, and no place to put the result.
TEST_F(PickerTest, PickerWithoutChooserOrPointerFails)
{
    ComPtr<IUdObjectPicker> picker = PickerWith(nullptr);
    Platform::Variant paths;
    EXPECT_EQ(picker->SelectUserPaths(&paths), Platform::REGDB_E_CLASSNOTREG);
    ComPtr<IUdObjects> users;
    EXPECT_EQ(picker->SelectUsers(users.Put()), Platform::REGDB_E_CLASSNOTREG);
    // This picker has no chooser either, yet the answer is E_INVALIDARG, so the pointer is checked
    // ahead of the chooser.
    EXPECT_EQ(picker->SelectUserPaths(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(picker->SelectUsers(nullptr), Platform::E_INVALIDARG);
}

// A book given no chooser asks the one registered for the process (a console registers its
// account window so); a book's own chooser comes first, and once the registration ends a new
// picker has nobody to ask again. A picker keeps the chooser it was made with.
TEST_F(PickerTest, BookWithoutChooserAsksTheProcessChooserWhileItIsRegistered)
{
    // The two choosers name different users, so the returned path alone tells which one was asked.
    auto registered = std::make_shared<ScriptedChooser>(std::vector<std::u16string>{u"carol"});
    auto own = std::make_shared<ScriptedChooser>(std::vector<std::u16string>{u"alice"});
    ComPtr<IUdObjectPicker> keptPicker;
    {
        // Lasts until the end of this block; the checks after the block depend on the registration
        // having ended there.
        AccountBookClient::CProcessUserChooserRegistration registration(registered);
        ASSERT_TRUE(registration.Registered());

        ComPtr<IUdObjectPicker> picker = PickerWith(nullptr);
        Platform::Variant paths;
        EXPECT_EQ(picker->SelectUserPaths(&paths), S_OK);
        EXPECT_EQ(Strings(paths), (std::vector<std::u16string>{u"WinNT://PBX/carol"}));
        EXPECT_EQ(registered->asked, 1);
        EXPECT_EQ(registered->shown.users.size(), 3u);
        // Carried out of the block to show that a picker made during the registration goes on
        // working after it.
        keptPicker = picker;

        // Replaces the chooser on the same book. The kept picker is not affected and still asks
        // the registered one, as the last lines of the test show.
        picker = PickerWith(own);
        Platform::Variant ownPaths;
        EXPECT_EQ(picker->SelectUserPaths(&ownPaths), S_OK);
        EXPECT_EQ(Strings(ownPaths), (std::vector<std::u16string>{u"WinNT://PBX/alice"}));
        EXPECT_EQ(own->asked, 1);
        // Still 1 from the first picker: with a chooser of its own, the book does not ask the
        // registered one as well.
        EXPECT_EQ(registered->asked, 1);
    }

    ComPtr<IUdObjectPicker> picker = PickerWith(nullptr);
    Platform::Variant paths;
    EXPECT_EQ(picker->SelectUserPaths(&paths), Platform::REGDB_E_CLASSNOTREG);
    // The count has not moved, so the refused picker did not reach the chooser whose registration
    // ended.
    EXPECT_EQ(registered->asked, 1);

    Platform::Variant keptPaths;
    EXPECT_EQ(keptPicker->SelectUserPaths(&keptPaths), S_OK);
    EXPECT_EQ(Strings(keptPaths), (std::vector<std::u16string>{u"WinNT://PBX/carol"}));
    // One selection inside the block and one by the kept picker make 2.
    EXPECT_EQ(registered->asked, 2);
}

// The provider's scripted namespaces, where the directory server's binds a "LDAP://<SID=...>"
// path to the object of the SID, as the server does, and a listing fails when told to (a
// store that cannot be reached).
class ScriptedNamespace final : public ProviderTests::CFakeNamespace {
public:
    // The failure flag is fixed at construction, so it has to be known before the provider makes
    // its namespaces. The kind is kept here as well, for the wording of the error.
    ScriptedNamespace(AccountBook::INamespaceOwner* owner, Kind kind, std::atomic<int>* alive, bool listingFails)
        : CFakeNamespace(owner, kind, alive), m_listingFails(listingFails), m_kind(kind)
    {
    }

    CPropertyMapPtr ListObjects(std::int32_t type) override
    {
        // The text names the side that failed. The listing cases compare it, both to tell the
        // sides apart and to see which error is reported when both fail.
        if (m_listingFails)
            ThrowComErrorDescription(Platform::E_FAIL,
                                     std::string_view(m_kind == Kind::Local ? "computer down" : "server down"));
        return CFakeNamespace::ListObjects(type);
    }
    CPropertyMapPtr FindObjectByPath(std::int32_t type, std::u16string_view path) override
    {
        constexpr std::u16string_view open = u"LDAP://<SID=", close = u">";
        // The opening ends in "=" and the closing is ">", so the two can't share a character. A
        // path that passes both tests has at least 13 characters, and the length computed below
        // never drops under zero.
        if (!path.starts_with(open) || !path.ends_with(close))
            return CFakeNamespace::FindObjectByPath(type, path);
        return FindObjectBySid(type, path.substr(open.size(), path.size() - open.size() - close.size()));
    }

private:
    bool m_listingFails;
    Kind m_kind;
};

// Builds the scripted namespaces when the provider asks for them. The flags and the seeds are read
// at that moment, so a test must set them before it creates the provider.
class PickerEnvironment final : public ProviderTests::CFakeEnvironment {
public:
    bool localListingFails = false;
    bool directoryListingFails = false;

    AccountBook::CDirectoryNamespacePtr MakeLocalNamespace(AccountBook::INamespaceOwner& owner) override
    {
        // The assignment inside the argument also records the new object in local, which the
        // seeding below uses, while made is what the provider receives.
        AccountBook::CDirectoryNamespacePtr made(
            local = new ScriptedNamespace(&owner, ScriptedNamespace::Kind::Local, &alive, localListingFails));
        seedLocal(*local);
        return made;
    }
    AccountBook::CDirectoryNamespacePtr MakeDirectoryNamespace(AccountBook::INamespaceOwner& owner) override
    {
        AccountBook::CDirectoryNamespacePtr made(directory = new ScriptedNamespace(
                                                     &owner, ScriptedNamespace::Kind::Directory, &alive,
                                                     directoryListingFails));
        seedDirectory(*directory);
        return made;
    }
};

const std::u16string kAliceSid = ProviderTests::DomainAccount(1000);
const std::u16string kCarolSid = ProviderTests::DomainAccount(1002);
// The picker puts the SID text into the path of a directory user, so the expected paths in the
// tests are built from these constants.
const std::u16string kDoraSid = u"S-1-5-21-7-8-9-1104";
const std::u16string kBobSid = u"S-1-5-21-7-8-9-1105";

// The computer holds alice, carol and a group; the directory server dora, bob and a group.
class PickerOverProviderTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        ProviderTests::WriteIdentitiesAndRoles();
        // The function reads environment_ when it is called, not now, so each call of Book can put
        // a new environment in place without registering again.
        AccountBook::UseDirectoryEnvironment([this] { return environment_; });
    }
    // The registered function holds a pointer to this fixture, so it must be removed before the
    // fixture is destroyed; a later provider would otherwise call into a dead object.
    void TearDown() override { AccountBook::UseDirectoryEnvironment(nullptr); }

    // A directory started in the mode ("DirectoryMode") on a computer of the role, reached by
    // a client directory whose pickers ask the chooser.
    ComPtr<CAccountBook> Book(const char* mode, AccountBook::DomainRole role, std::shared_ptr<IUserChooser> chooser,
                              bool localListingFails = false, bool directoryListingFails = false)
    {
        // The mode, the environment, its flags and its seeds are all set before CreateInstance
        // below, so that the provider starts with them.
        ProviderTests::WriteAccountBookKey({{"DirectoryMode", mode}});
        // A new environment for every call, so the flags and accounts of one table case do not
        // reach the next.
        environment_ = std::make_shared<PickerEnvironment>();
        environment_->facts.role = role;
        environment_->localListingFails = localListingFails;
        environment_->directoryListingFails = directoryListingFails;
        // The group is added between the two users on purpose of the check: the expected listings
        // hold alice and carol only, so a group that slipped in would show.
        environment_->seedLocal = [](ProviderTests::CFakeNamespace& local) {
            local.Add(1, kAliceSid, u"alice");
            local.Add(2, ProviderTests::DomainAccount(1001), u"Staff");
            local.Add(1, kCarolSid, u"carol");
        };
        // Dora is added before bob, and the listings are expected in that order, so sorting the
        // users by name would break the tests.
        environment_->seedDirectory = [](ProviderTests::CFakeNamespace& directory) {
            directory.Add(1, kDoraSid, u"dora");
            directory.Add(1, kBobSid, u"bob");
            directory.Add(2, u"S-1-5-21-7-8-9-1106", u"Sales");
        };
        ComPtr<IAccountBookProvider> provider;
        EXPECT_EQ(AccountBook::CAccountBookProvider::CreateInstance(nullptr, IAccountBookProvider::iid,
                                                                     provider.PutVoid()),
                  S_OK);
        ComPtr<CAccountBook> book = CAccountBook::Make();
        EXPECT_EQ(book->Connect(provider.Get()), S_OK);
        book->SetUserChooser(std::move(chooser));
        return book;
    }

    std::shared_ptr<PickerEnvironment> environment_;
};

// One listed user reduced to the parts the listing cases compare.
struct ShownUser {
    std::u16string name;
    std::u16string path;
    std::uint32_t scope;
    // Lets whole vectors be compared at once, so order, missing users and extra users are all
    // checked together.
    bool operator==(const ShownUser&) const = default;
    // Found by GoogleTest through the argument type. It turns the UTF-16 fields into UTF-8, so a
    // failed comparison prints readable users.
    friend void PrintTo(const ShownUser& user, std::ostream* out)
    {
        *out << Platform::Utf16ToUtf8(user.name) << " " << Platform::Utf16ToUtf8(user.path) << " scope " << user.scope;
    }
};

struct ListingCase {
    const char* name;
    const char* mode;
    AccountBook::DomainRole role;
    bool localFails;
    bool directoryFails;
    HRESULT hr;                 // of SelectUserPaths; the chooser cancels
    std::string description;    // of a failure
    // Compared only when the selection does not fail. In the failing cases the chooser is never
    // asked, so this and the two lists below stay empty.
    std::uint32_t scopes;
    std::vector<ShownUser> users;
    // The scopes that could not be listed, each with its bit and the error text; for example 0x2
    // with "server down".
    std::vector<std::pair<std::uint32_t, std::string>> unavailable;
};

// With one source, a failed listing fails the selection. In AD mode one failed side is reported as
// unavailable and the other side's users are still offered; only when both fail does the selection
// fail, and then with the computer's error.
TEST_F(PickerOverProviderTest, ComputerOnItsOwnShowsItsUsersAndADModeAddsTheDirectoryServers)
{
    const ShownUser alice{u"alice", u"WinNT://HOST/alice", 0x1}, carol{u"carol", u"WinNT://HOST/carol", 0x1};
    const ShownUser dora{u"dora", u"LDAP://<SID=" + kDoraSid + u">", 0x2};
    const ShownUser bob{u"bob", u"LDAP://<SID=" + kBobSid + u">", 0x2};
    const auto member = AccountBook::kRoleMember;
    const ListingCase cases[] = {
        {"standalone computer", "Standalone", member, false, false, S_FALSE, "", 0x1, {alice, carol}, {}},
        {"standalone computer that cannot list", "Standalone", member, true, false, Platform::E_FAIL, "computer down",
         0, {}, {}},
        // The computer answers first here, the directory server on a controller: the
        // listing keeps the computer's users first either way.
        {"member in AD mode", "AD", member, false, false, S_FALSE, "", 0x13B, {alice, carol, dora, bob}, {}},
        {"controller in AD mode", "AD", AccountBook::kRoleController, false, false, S_FALSE, "", 0x13B,
         {alice, carol, dora, bob}, {}},
        {"AD mode, directory server down", "AD", member, false, true, S_FALSE, "", 0x13B, {alice, carol},
         {{0x2, "server down"}}},
        {"AD mode, computer's store down", "AD", member, true, false, S_FALSE, "", 0x13B, {dora, bob},
         {{0x1, "computer down"}}},
        {"AD mode, both down", "AD", member, true, true, Platform::E_FAIL, "computer down", 0, {}, {}},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cancels in every case, since only the listing matters here. That is why the cases that
        // succeed expect S_FALSE.
        auto chooser = std::make_shared<ScriptedChooser>(std::nullopt);
        ComPtr<CAccountBook> book = Book(c.mode, c.role, chooser, c.localFails, c.directoryFails);
        ComPtr<IUdObjectPicker> picker;
        ASSERT_EQ(book->GetObjectPicker(picker.Put()), S_OK);
        Platform::Variant paths;
        EXPECT_EQ(picker->SelectUserPaths(&paths), c.hr);
        // A failed listing has to stop before the chooser is asked. There is then no listing to
        // compare, so the case ends here.
        if (Platform::FAILED(c.hr)) {
            EXPECT_EQ(ThreadErrorText(), c.description);
            EXPECT_EQ(chooser->asked, 0);
            continue;
        }

        ASSERT_EQ(chooser->asked, 1);
        EXPECT_EQ(chooser->shown.scopeTypes, c.scopes);
        EXPECT_EQ(chooser->shown.targetComputer, u"pbx.corp.local");
        std::vector<ShownUser> shown;
        for (const auto& user : chooser->shown.users) {
            EXPECT_EQ(user.className, u"user");
            shown.push_back({user.name, user.path, user.scopeType});
        }
        EXPECT_EQ(shown, c.users);
        std::vector<std::pair<std::uint32_t, std::string>> unavailable;
        for (const auto& scope : chooser->shown.unavailable) {
            EXPECT_EQ(scope.error, Platform::E_FAIL);
            unavailable.emplace_back(scope.scopeType, Platform::Utf16ToUtf8(scope.description));
        }
        EXPECT_EQ(unavailable, c.unavailable);
    }
}

// Paths and SIDs are kept apart because they check two steps: what SelectUserPaths returns, and
// which accounts SelectUsers makes of those paths.
struct ChoiceCase {
    const char* name;
    std::optional<std::vector<std::u16string>> chosen;
    HRESULT hr;
    std::vector<std::u16string> paths;
    std::vector<std::u16string> sids; // of the user objects
};

TEST_F(PickerOverProviderTest, InADModeTheChoiceMixesBothScopesInItsOrderAndCancelGivesNothing)
{
    const std::u16string bobPath = u"LDAP://<SID=" + kBobSid + u">";
    const ChoiceCase cases[] = {
        {"directory user, then computer user", std::vector<std::u16string>{u"bob", u"alice"}, S_OK,
         {bobPath, u"WinNT://HOST/alice"}, {kBobSid, kAliceSid}},
        {"cancel", std::nullopt, S_FALSE, {}, {}},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The one chooser answers both selections below with the same script, so the paths and the
        // objects can be compared with the same case.
        ComPtr<CAccountBook> book = Book("AD", AccountBook::kRoleMember, std::make_shared<ScriptedChooser>(c.chosen));
        ComPtr<IUdObjectPicker> picker;
        ASSERT_EQ(book->GetObjectPicker(picker.Put()), S_OK);

        Platform::Variant paths;
        EXPECT_EQ(picker->SelectUserPaths(&paths), c.hr);
        EXPECT_EQ(Strings(paths), c.paths);

        ComPtr<IUdObjects> users;
        EXPECT_EQ(picker->SelectUsers(users.Put()), c.hr);
        // Holds for the cancel too: the collection exists and its count is 0, so the loop below
        // does not run.
        ASSERT_TRUE(users);
        std::int32_t count = -1;
        ASSERT_EQ(users->get_Count(&count), S_OK);
        std::vector<std::u16string> sids;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IUdObject> object;
            ASSERT_EQ(users->get_Item(i, object.Put()), S_OK);
            ComPtr<IUdUser> user;
            EXPECT_EQ(object.As(&user), S_OK);
            Bstr sid;
            // The SID identifies the account itself, so this shows that each path was bound in its
            // own scope: bob's at the directory server, alice's at the computer.
            EXPECT_EQ(object->get_SID(&sid), S_OK);
            sids.emplace_back(sid.View());
        }
        EXPECT_EQ(sids, c.sids);
    }
}


// A member computer of the test run's directory domain, with the machine's own parts: the
// directory's users come back from the server by the paths the picker made for them.
TEST(DirectoryServerPickerTest, AMemberComputerOffersItsOwnAndTheDomainsUsersAndBindsBoth)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    Testing::ConfigStoreFixture store(Platform::Db::Backend::Sqlite);
    const Platform::Security::Token admin = ProviderTests::AdminCaller();
    // The token is declared above the scope that uses it, so it outlives that scope when the test
    // ends.
    Security::CPeerTokenScope caller(admin);
    ProviderTests::WriteIdentitiesAndRoles();
    // These settings, and the password stored after them, have to be in place before the provider
    // is created below.
    ProviderTests::WriteAccountBookKey({{"DirectoryMode", "AD"}, {"ADUserName", "administrator"}, {"DC", d.address},
                                        {"LdapCaFile", d.caFile.string()}, {"DnsDomainName", d.dnsDomain},
                                        {"DomainRole", "1"}});
    AccountBook::StoreLsaPrivateData(Bstr(AccountBook::kDirectoryPasswordKey),
                                     Bstr(Platform::Utf8ToUtf16(d.adminPassword)));
    // Drops any scripted environment, so the provider works with the real namespaces.
    AccountBook::UseDirectoryEnvironment(nullptr);

    ComPtr<IAccountBookProvider> provider;
    ASSERT_EQ(AccountBook::CAccountBookProvider::CreateInstance(nullptr, IAccountBookProvider::iid, provider.PutVoid()),
              S_OK);
    ComPtr<CAccountBook> book = CAccountBook::Make();
    ASSERT_EQ(book->Connect(provider.Get()), S_OK);
    // Gives the computer a known user before the picker lists. The display name differs from the
    // login name, so the chooser finds this user by "/deskclerk" at the end of the path.
    ComPtr<IUdUser> clerk;
    ASSERT_EQ(book->CreateUser(Bstr(u"Desk Clerk"), Bstr(u"deskclerk"), clerk.Put()), S_OK);
    ASSERT_EQ(clerk->SetInfo(), S_OK);
    // The domain's user is named first, against the order of the listing, so the result must
    // follow the choice here too.
    auto chooser = std::make_shared<ScriptedChooser>(
        std::vector<std::u16string>{Platform::Utf8ToUtf16(d.historicUser), u"deskclerk"});
    book->SetUserChooser(chooser);
    ComPtr<IUdObjectPicker> picker;
    ASSERT_EQ(book->GetObjectPicker(picker.Put()), S_OK);

    ComPtr<IUdObjects> users;
    ASSERT_EQ(picker->SelectUsers(users.Put()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(users->get_Count(&count), S_OK);
    // The chooser drops a name it can't find and repeats one that fits twice; either would change
    // this count.
    ASSERT_EQ(count, 2);
    std::vector<std::u16string> logins;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUdObject> object;
        ASSERT_EQ(users->get_Item(i, object.Put()), S_OK);
        ComPtr<IUdUser> user;
        ASSERT_EQ(object.As(&user), S_OK);
        Bstr login;
        EXPECT_EQ(user->get_LoginName(&login), S_OK);
        logins.emplace_back(login.View());
    }
    // The login names are read from the bound objects, not from the listing, so the domain's user
    // has really been fetched again by path.
    EXPECT_EQ(logins, (std::vector<std::u16string>{Platform::Utf8ToUtf16(d.historicUser), u"deskclerk"}));

    // Every user of the listing is of the computer's scope, then of the domain's.
    const auto& shown = chooser->shown.users;
    // Ends the test on an empty listing, because front and back below need at least one element.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().scopeType, 0x1u);
    EXPECT_EQ(shown.back().scopeType, 0x2u);
    // Order alone would also accept a listing of a single scope. With 0x1 pinned at the front and
    // 0x2 at the back, a rising order leaves no room for another value or for a mix of the two.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(),
                               [](const auto& a, const auto& b) { return a.scopeType < b.scopeType; }));
}

} // namespace
} // namespace ClientTests
