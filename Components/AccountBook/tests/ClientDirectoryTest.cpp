// The directory client: finding, creating and changing objects through a provider, the
// SetInfo payloads, collections and enumerators, and how provider errors and bad records
// reach the caller.
#include "Components/AccountBook/Client/AccountBook.h"
#include "Components/AccountBook/tests/ClientFakeProvider.h"
#include "Platform/Com/Enum.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace ClientTests {
namespace {

using AccountBookClient::CAccountBook;
using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::E_UNEXPECTED;

// The fixture stores Alice and Sales but not Bob, so Bob's SID stands for an object the directory
// does not have until a test supplies it.
constexpr std::u16string_view kAlice = u"S-1-5-21-1-2-3-1000";
constexpr std::u16string_view kSales = u"S-1-5-21-1-2-3-1001";
constexpr std::u16string_view kBob = u"S-1-5-21-1-2-3-1002";

// Each test gets its own state root, a fake directory and a client. The test sets the directory's
// records, lists, answer or failure, calls the client, and then reads from the recorded calls what
// reached the provider.
class ClientDirectoryTest : public ::testing::Test {
protected:
    ClientDirectoryTest()
    {
        d_->records[std::u16string(kAlice)] = UserRecord(kAlice, u"alice", u"Alice Smith", u"PBX\\alice");
        d_->records[std::u16string(kSales)] = GroupRecord(kSales, u"Sales");
    }

    ComPtr<IUdObject> Find(std::u16string_view id)
    {
        // The result is checked with EXPECT because a function that returns a value cannot use
        // ASSERT. A failed search therefore returns a null pointer, and a test that goes on to use
        // it should check it first.
        ComPtr<IUdObject> object;
        EXPECT_EQ(book_->FindObject(UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_SID, Bstr(id), object.Put()), S_OK);
        return object;
    }
    template <class Itf>
    ComPtr<Itf> FindAs(std::u16string_view id)
    {
        ComPtr<Itf> object;
        EXPECT_EQ(Find(id).As(&object), S_OK);
        return object;
    }
    static std::u16string Get(IUdObject* object, HRESULT (IUdObject::*getter)(Bstr*), HRESULT expected = S_OK)
    {
        // The preset text shows whether the getter wrote to its argument: a getter that left it
        // alone would return "unset" instead of the value or an empty text.
        Bstr value(u"unset");
        EXPECT_EQ((object->*getter)(&value), expected);
        return std::u16string(value.View());
    }

    Testing::TempStateRoot root_;
    // Declared before class_, which is initialised from it. Members are built in the order of
    // declaration, so swapping the two would hand over an empty pointer.
    std::shared_ptr<FakeDirectory> d_ = std::make_shared<FakeDirectory>();
    FakeProviderClass class_{d_};
    ComPtr<CAccountBook> book_ = CAccountBook::Make();
};

TEST_F(ClientDirectoryTest, FindReadsTheRecordAndAMissingObjectIsNoErrorOnlyForFind)
{
    ComPtr<IUdUser> alice = FindAs<IUdUser>(kAlice);
    ASSERT_TRUE(alice);
    _UD_OBJECT_TYPE type = UD_OBJECT_TYPE_UNKNOWN;
    EXPECT_EQ(alice->get_Type(&type), S_OK);
    EXPECT_EQ(type, UD_OBJECT_TYPE_USER);
    EXPECT_EQ(Get(alice.Get(), &IUdObject::get_ID), kAlice);
    EXPECT_EQ(Get(alice.Get(), &IUdObject::get_DisplayName), u"Alice Smith");
    Bstr login, account;
    EXPECT_EQ(alice->get_LoginName(&login), S_OK);
    EXPECT_EQ(alice->get_AccountName(&account), S_OK);
    EXPECT_EQ(login.View(), u"alice");
    EXPECT_EQ(account.View(), u"PBX\\alice");
    // A key the record lacks: S_FALSE and a null string.
    Bstr description(u"unset");
    EXPECT_EQ(alice->get_Description(&description), S_FALSE);
    EXPECT_TRUE(description.IsNull());
    // The arguments reach the provider unchanged.
    const ProviderCall call = d_->CallsOf("FindObject").back();
    EXPECT_EQ(call.type, UD_OBJECT_TYPE_UNKNOWN);
    EXPECT_EQ(call.form, UD_ID_TYPE_SID);
    EXPECT_EQ(call.id, kAlice);

    ComPtr<IUdObject> missing;
    // Both calls look for the same absent user. FindObject treats that as an answer, S_FALSE with
    // a null object, while GetObject makes it an error with a description naming the ID.
    EXPECT_EQ(book_->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(kBob), missing.Put()), S_FALSE);
    EXPECT_FALSE(missing);
    EXPECT_EQ(book_->GetObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(kBob), missing.Put()), E_FAIL);
    EXPECT_EQ(ThreadErrorText(), "Directory object not found: S-1-5-21-1-2-3-1002");
    EXPECT_FALSE(missing);
}

TEST_F(ClientDirectoryTest, NullOutPointersAreInvalidArguments)
{
    EXPECT_EQ(book_->ListObjects(UD_OBJECT_TYPE_USER, nullptr), E_INVALIDARG);
    EXPECT_EQ(book_->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(kAlice), nullptr), E_INVALIDARG);
    EXPECT_EQ(book_->GetObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(kAlice), nullptr), E_INVALIDARG);
    EXPECT_EQ(book_->GetObjectPicker(nullptr), E_INVALIDARG);
    EXPECT_EQ(book_->CreateUser(Bstr(u"a"), Bstr(u"a"), nullptr), E_INVALIDARG);
    EXPECT_EQ(book_->CreateGroup(Bstr(u"a"), nullptr), E_INVALIDARG);
    ComPtr<IUdGroup> sales = FindAs<IUdGroup>(kSales);
    EXPECT_EQ(sales->get_DisplayName(nullptr), E_INVALIDARG);
    EXPECT_EQ(sales->ListMembers(UD_OBJECT_TYPE_USER, nullptr), E_INVALIDARG);
    EXPECT_EQ(sales->IsMember(Bstr(kAlice), nullptr), E_INVALIDARG);
    // The null pointer has to be refused before the provider is asked. Only the list calls are
    // checked, because the search for the Sales group above makes a FindObject call of its own.
    EXPECT_TRUE(d_->CallsOf("ListObjects").empty());
}

TEST_F(ClientDirectoryTest, CreateUserTakesTheDisplayNameForAMissingLoginName)
{
    struct Case {
        const char16_t* display;
        const char16_t* login;
        HRESULT result;
        const char16_t* loginName;
    } cases[] = {
        {u"Alice Smith", u"alice", S_OK, u"alice"},
        {u"Alice Smith", u"", S_OK, u"Alice Smith"},
        {u"Alice Smith", nullptr, S_OK, u"Alice Smith"},
        {u"", u"alice", S_OK, u"alice"},
        {u"", u"", E_INVALIDARG, nullptr},
        {nullptr, nullptr, E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "display " << Bstr(c.display).Utf8() << ", login " << Bstr(c.login).Utf8());
        ComPtr<IUdUser> user;
        EXPECT_EQ(book_->CreateUser(Bstr(c.display), Bstr(c.login), user.Put()), c.result);
        if (c.result != S_OK) {
            EXPECT_FALSE(user);
            continue;
        }
        Bstr login;
        EXPECT_EQ(user->get_LoginName(&login), S_OK);
        EXPECT_EQ(login.View(), c.loginName);
        // The user exists in the client alone so far, so it has no ID yet and the getter answers
        // S_FALSE.
        EXPECT_EQ(Get(user.Get(), &IUdObject::get_ID, S_FALSE), u"");
    }
    ComPtr<IUdGroup> group;
    EXPECT_EQ(book_->CreateGroup(Bstr(u""), group.Put()), E_INVALIDARG);
    // Creating an object sends nothing to the provider; that is left to SetInfo, which this test
    // does not call.
    EXPECT_TRUE(d_->CallsOf("CreateObject").empty());
}

TEST_F(ClientDirectoryTest, NewUserIsCreatedWithEveryItemInOneCallAndNoPasswordIsReadable)
{
    ComPtr<IUdUser> user;
    ASSERT_EQ(book_->CreateUser(Bstr(u"Bob Jones"), Bstr(u"bob"), user.Put()), S_OK);
    EXPECT_EQ(user->SetPassword(Bstr(u"s3cret")), S_OK);
    EXPECT_EQ(user->put_Description(Bstr(u"Night shift")), S_OK);
    // The record the fake returns for the coming create call. It has an ID, which the new user
    // lacks, and no description, which the user was given, so the checks below can tell the two
    // apart.
    d_->answer = UserRecord(kBob, u"bob", u"Bob Jones", u"PBX\\bob");
    EXPECT_EQ(user->SetInfo(), S_OK);

    ASSERT_EQ(d_->CallsOf("CreateObject").size(), 1u);
    const ProviderCall call = d_->CallsOf("CreateObject").front();
    EXPECT_EQ(call.type, UD_OBJECT_TYPE_USER);
    // The whole map is compared, so an item too many fails the test just as a missing one does.
    // The password travels in the same call as the names.
    const std::map<std::u16string, std::u16string> expected = {{u"ObjectType", u"1"}, {u"LoginName", u"bob"},
        {u"DisplayName", u"Bob Jones"}, {u"Description", u"Night shift"}, {u"Password", u"s3cret"}};
    EXPECT_EQ(ChangesOf(call.text), expected);

    EXPECT_EQ(Get(user.Get(), &IUdObject::get_ID), kBob);
    EXPECT_EQ(Get(user.Get(), &IUdObject::get_SID), kBob);
    // The object answers only with the provider's record, which holds no password.
    EXPECT_EQ(Get(user.Get(), &IUdObject::get_Description, S_FALSE), u"");
    // Clients that bind by name at run time must find no such property either.
    Platform::DISPID id = 0;
    const char16_t* name = u"Password";
    EXPECT_NE(user->GetIDsOfNames(Platform::GUID_NULL, &name, 1, 0, &id), S_OK);

    // Stored now, and nothing is pending.
    EXPECT_EQ(user->SetInfo(), S_OK);
    // Counts calls of all kinds: the one CreateObject is the total, so neither CreateUser nor the
    // second SetInfo reached the provider.
    EXPECT_EQ(d_->calls.size(), 1u);
}

TEST_F(ClientDirectoryTest, StoredObjectSendsOnlyItsChangesAndNothingWhenUnchanged)
{
    ComPtr<IUdGroup> sales = FindAs<IUdGroup>(kSales);
    EXPECT_EQ(sales->SetInfo(), S_OK);
    EXPECT_TRUE(d_->CallsOf("ModifyObject").empty());

    EXPECT_EQ(sales->put_DisplayName(Bstr(u"Sales EMEA")), S_OK);
    EXPECT_EQ(Get(sales.Get(), &IUdObject::get_DisplayName), u"Sales EMEA"); // before SetInfo
    // The answer differs from the name that was sent on purpose. If the object kept its own "Sales
    // EMEA", the last check would notice it.
    d_->answer = GroupRecord(kSales, u"Sales Europe");
    EXPECT_EQ(sales->SetInfo(), S_OK);
    ASSERT_EQ(d_->CallsOf("ModifyObject").size(), 1u);
    const ProviderCall call = d_->CallsOf("ModifyObject").front();
    EXPECT_EQ(call.type, UD_OBJECT_TYPE_GROUP);
    EXPECT_EQ(call.id, kSales);
    // The exact text matters here: the one changed item is sent, without the object's type or its
    // other values.
    EXPECT_EQ(call.text, u"<PropertyMap><String Name=\"DisplayName\">Sales EMEA</String></PropertyMap>");
    // The provider's answer replaces the record.
    EXPECT_EQ(Get(sales.Get(), &IUdObject::get_DisplayName), u"Sales Europe");
}

TEST_F(ClientDirectoryTest, PasswordCallsDecideWhetherTheOldPasswordIsSent)
{
    // The latest call wins. In "change then set" the first call leaves "new" and "old" pending;
    // the second replaces the password with "two" and drops the old one, so the provider gets a
    // plain reset and not a change.
    struct Case {
        const char* name;
        std::vector<std::pair<const char16_t*, const char16_t*>> calls; // (old or null, new)
        std::map<std::u16string, std::u16string> sent;
    } cases[] = {
        {"set", {{nullptr, u"one"}}, {{u"Password", u"one"}}},
        {"change", {{u"old", u"new"}}, {{u"Password", u"new"}, {u"OldPassword", u"old"}}},
        {"set then change", {{nullptr, u"one"}, {u"old", u"new"}}, {{u"Password", u"new"}, {u"OldPassword", u"old"}}},
        {"change then set", {{u"old", u"new"}, {nullptr, u"two"}}, {{u"Password", u"two"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory is shared by all cases, so calls left over from the previous one would
        // break the check for exactly one ModifyObject.
        d_->calls.clear();
        ComPtr<IUdUser> alice = FindAs<IUdUser>(kAlice);
        for (const auto& [old, now] : c.calls)
            EXPECT_EQ(old ? alice->ChangePassword(Bstr(old), Bstr(now)) : alice->SetPassword(Bstr(now)), S_OK);
        d_->answer = d_->records[std::u16string(kAlice)];
        EXPECT_EQ(alice->SetInfo(), S_OK);
        ASSERT_EQ(d_->CallsOf("ModifyObject").size(), 1u);
        EXPECT_EQ(ChangesOf(d_->CallsOf("ModifyObject").front().text), c.sent);
    }
}

TEST_F(ClientDirectoryTest, FailedSetInfoKeepsThePendingChangesForTheNextTry)
{
    ComPtr<IUdUser> alice = FindAs<IUdUser>(kAlice);
    EXPECT_EQ(alice->put_LoginName(Bstr(u"asmith")), S_OK);
    // The failure is not cleared anywhere in this test, yet the second SetInfo has to succeed, so
    // the test relies on the fake using it up on one call.
    d_->failure = static_cast<HRESULT>(0xC0040507u);
    d_->failureText = u"Cannot modify special Kelvo Call Center Server account: S-1-5-21-1-2-3-1000";
    EXPECT_EQ(alice->SetInfo(), static_cast<HRESULT>(0xC0040507u));
    EXPECT_EQ(ThreadErrorText(), "Cannot modify special Kelvo Call Center Server account: S-1-5-21-1-2-3-1000");
    Bstr login;
    EXPECT_EQ(alice->get_LoginName(&login), S_OK);
    EXPECT_EQ(login.View(), u"asmith");

    d_->answer = UserRecord(kAlice, u"asmith", u"Alice Smith", u"PBX\\asmith");
    EXPECT_EQ(alice->SetInfo(), S_OK);
    const auto calls = d_->CallsOf("ModifyObject");
    ASSERT_EQ(calls.size(), 2u);
    // The retry must send the same changes as the failed call, though the caller set nothing again
    // in between.
    EXPECT_EQ(calls[1].text, calls[0].text);
    Bstr account;
    EXPECT_EQ(alice->get_AccountName(&account), S_OK);
    EXPECT_EQ(account.View(), u"PBX\\asmith");
}

TEST_F(ClientDirectoryTest, RecordsThatMakeNoObjectAreRefused)
{
    // The cases go from a record that can be read but lacks a usable type to text that is not a
    // valid record at all. A missing type, a type stored as a string and the unknown numbers 3 and
    // 0 each have their own result; a null description means the error text is not compared.
    struct Case {
        const char16_t* text;
        HRESULT result;
        const char* description;
    } cases[] = {
        {u"<PropertyMap>" u"<String Name=\"ID\">x</String></PropertyMap>", E_INVALIDARG, "Item not found: ObjectType"},
        {u"<PropertyMap><String Name=\"ObjectType\">1</String></PropertyMap>", E_FAIL,
         "Assertion failed - pType->Type () == TVMF_VT_INT"},
        {u"<PropertyMap><Int Name=\"ObjectType\">3</Int></PropertyMap>", E_UNEXPECTED, nullptr},
        {u"<PropertyMap><Int Name=\"ObjectType\">0</Int></PropertyMap>", E_UNEXPECTED, nullptr},
        {u"", E_FAIL, "XML: element expected"},
        {u"<Record><Int Name=\"ObjectType\">1</Int></Record>", E_FAIL, "XML: element expected: 'PropertyMap'"},
        {u"<PropertyMap><Int Name=\"ObjectType\">1</Int></Other>", E_FAIL, "Non-matching ending tag: 'Other'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.text).Utf8());
        // The text goes into the directory unchanged, so it is the client's own reading of the
        // record that is tested.
        d_->records[u"x"] = c.text;
        ComPtr<IUdObject> object;
        EXPECT_EQ(book_->FindObject(UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_ID, Bstr(u"x"), object.Put()), c.result);
        EXPECT_FALSE(object);
        if (c.description)
            EXPECT_EQ(ThreadErrorText(), c.description);
    }
    // Comments and a declaration before the element are skipped, attributes ignored.
    d_->records[u"x"] = u"<?xml version=\"1.0\"?><!-- x --> <PropertyMap a=\"1\"><Int Name=\"ObjectType\">2</Int></PropertyMap>";
    EXPECT_TRUE(Find(u"x"));
}

TEST_F(ClientDirectoryTest, ListsKeepTheProviderOrderAndEnumerateEveryObjectOnce)
{
    // Sales comes before Alice although its SID is the higher one, so a client that sorted by ID
    // would fail the comparison below.
    d_->lists[u""] = ListOf({d_->records[std::u16string(kSales)], d_->records[std::u16string(kAlice)]});
    ComPtr<IUdObjects> objects;
    ASSERT_EQ(book_->ListObjects(UD_OBJECT_TYPE_UNKNOWN, objects.Put()), S_OK);
    std::int32_t count = 0;
    EXPECT_EQ(objects->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(d_->CallsOf("ListObjects").back().id, u"");

    std::vector<std::u16string> ids;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUdObject> object;
        EXPECT_EQ(objects->get_Item(i, object.Put()), S_OK);
        ids.push_back(Get(object.Get(), &IUdObject::get_ID));
    }
    EXPECT_EQ(ids, (std::vector<std::u16string>{std::u16string(kSales), std::u16string(kAlice)}));
    // The two indexes just outside the valid range, which runs from 0 to count - 1.
    for (std::int32_t bad : {-1, count}) {
        ComPtr<IUdObject> object;
        EXPECT_EQ(objects->get_Item(bad, object.Put()), E_INVALIDARG);
    }
    EXPECT_EQ(objects->get_Item(0, nullptr), Platform::E_POINTER);

    ComPtr<Platform::IUnknown> unknown;
    ASSERT_EQ(objects->get__NewEnum(unknown.Put()), S_OK);
    ComPtr<Platform::IEnumVARIANT> items;
    ASSERT_EQ(unknown.As(&items), S_OK);
    std::vector<std::u16string> enumerated;
    Platform::Variant item;
    // The loop ends at the first result other than S_OK, which Next gives when no item is left.
    // Comparing the collected IDs with those read by index shows that both ways yield the same
    // objects in the same order.
    while (items->Next(1, &item, nullptr) == S_OK) {
        ComPtr<IUdObject> object;
        ASSERT_EQ(ComPtr<Platform::IDispatch>(item.Dispatch()).As(&object), S_OK);
        enumerated.push_back(Get(object.Get(), &IUdObject::get_ID));
    }
    EXPECT_EQ(enumerated, ids);
    Platform::Variant two[2];
    // COM lets the count pointer be null only when one item is asked for; with two the caller
    // could not tell how many were filled in.
    EXPECT_EQ(items->Next(2, two, nullptr), Platform::E_POINTER);
}

TEST_F(ClientDirectoryTest, EmptyListsAndBadListItems)
{
    ComPtr<IUdObjects> objects;
    ASSERT_EQ(book_->ListObjects(UD_OBJECT_TYPE_GROUP, objects.Put()), S_OK);
    std::int32_t count = -1;
    EXPECT_EQ(objects->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(d_->CallsOf("ListObjects").back().type, UD_OBJECT_TYPE_GROUP);

    // An integer stands where the list should hold an object's record. The whole call fails and
    // returns no collection, not a list without the bad item.
    d_->lists[u""] = u"<PropertyMap>\r\n<Int>1</Int></PropertyMap>";
    EXPECT_EQ(book_->ListObjects(UD_OBJECT_TYPE_UNKNOWN, objects.Put()), E_UNEXPECTED);
    EXPECT_FALSE(objects);
}

TEST_F(ClientDirectoryTest, GroupMembershipGoesToTheProviderWithTheGroupId)
{
    ComPtr<IUdGroup> sales = FindAs<IUdGroup>(kSales);
    d_->members.insert({std::u16string(kSales), std::u16string(kAlice)});
    for (const auto& [member, expected] : {std::pair{kAlice, Platform::VARIANT_TRUE}, std::pair{kBob, Platform::VARIANT_FALSE}}) {
        // 1 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, which is 0, so both
        // expectations prove that the call wrote its result.
        Platform::VARIANT_BOOL is = 1;
        EXPECT_EQ(sales->IsMember(Bstr(member), &is), S_OK);
        EXPECT_EQ(is, expected);
    }
    // Membership changes go to the provider at once, without a SetInfo, unlike changed names or
    // descriptions.
    EXPECT_EQ(sales->AddMember(Bstr(kBob)), S_OK);
    EXPECT_EQ(sales->DelMember(Bstr(kAlice)), S_OK);
    EXPECT_EQ(d_->CallsOf("AddGroupMember").at(0).id, kSales);
    EXPECT_EQ(d_->CallsOf("AddGroupMember").at(0).text, kBob);
    EXPECT_EQ(d_->CallsOf("DelGroupMember").at(0).text, kAlice);

    // The fake's lists are keyed by the ID of the group that is asked for, with the empty key for
    // the whole directory.
    d_->lists[std::u16string(kSales)] = ListOf({d_->records[std::u16string(kAlice)]});
    ComPtr<IUdObjects> members;
    ASSERT_EQ(sales->ListMembers(UD_OBJECT_TYPE_USER, members.Put()), S_OK);
    std::int32_t count = 0;
    EXPECT_EQ(members->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(d_->CallsOf("ListObjects").back().id, kSales);
    EXPECT_EQ(d_->CallsOf("ListObjects").back().type, UD_OBJECT_TYPE_USER);

    // A provider failure reaches the caller with its code and text.
    d_->failure = E_FAIL;
    d_->failureText = u"Invalid object ID: nobody";
    EXPECT_EQ(sales->AddMember(Bstr(u"nobody")), E_FAIL);
    EXPECT_EQ(ThreadErrorText(), "Invalid object ID: nobody");
}

TEST_F(ClientDirectoryTest, GroupNeverStoredHasNoMembersToList)
{
    // A group not yet stored has no ID, and a list call with an empty ID means the whole
    // directory. The client therefore has to answer with an empty list itself, and the last check
    // makes sure it did not ask.
    ComPtr<IUdGroup> group;
    ASSERT_EQ(book_->CreateGroup(Bstr(u"Support"), group.Put()), S_OK);
    ComPtr<IUdObjects> members;
    ASSERT_EQ(group->ListMembers(UD_OBJECT_TYPE_UNKNOWN, members.Put()), S_OK);
    std::int32_t count = -1;
    EXPECT_EQ(members->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(d_->CallsOf("ListObjects").empty());
}

TEST_F(ClientDirectoryTest, ProviderIsCreatedOnDemandAndReplacedByConnect)
{
    // The count follows the provider's life: the first search makes one, Close drops it so the
    // next search makes a second, and OpenLocal makes a third at once. Connect makes none, so the
    // count is still 3 at the end.
    ComPtr<IUdObject> alice = Find(kAlice);
    EXPECT_EQ(d_->providersMade, 1);
    EXPECT_EQ(book_->Close(), S_OK);
    EXPECT_TRUE(Find(kSales));
    EXPECT_EQ(d_->providersMade, 2);
    EXPECT_EQ(book_->OpenLocal(), S_OK);
    EXPECT_EQ(d_->providersMade, 3);

    // A provider of the caller's own serves every later call, those of older objects too.
    auto other = std::make_shared<FakeDirectory>();
    ComPtr<CFakeProvider> given = CFakeProvider::Make(other);
    EXPECT_EQ(book_->Connect(given.Get()), S_OK);
    // This object was found through the first provider. Its change arrives at the new one, which
    // shows that objects go through the client's current provider and do not hold on to the one
    // they came from.
    EXPECT_EQ(alice->put_Description(Bstr(u"moved")), S_OK);
    other->answer = d_->records[std::u16string(kAlice)];
    EXPECT_EQ(alice->SetInfo(), S_OK);
    EXPECT_EQ(other->CallsOf("ModifyObject").size(), 1u);
    EXPECT_TRUE(d_->CallsOf("ModifyObject").empty());
    EXPECT_EQ(d_->providersMade, 3);
}

TEST_F(ClientDirectoryTest, RemoveHandsTheIdToTheProviderAndPassesItsFailureOn)
{
    // A client that has not been used yet, so RemoveObject has to create the provider before it
    // can pass the ID on.
    ComPtr<CAccountBook> book = CAccountBook::Make();
    d_->failure = static_cast<HRESULT>(0xC0040508u);
    d_->failureText = u"Cannot delete special Kelvo Call Center Server account: KelvoServer";
    EXPECT_EQ(book->RemoveObject(UD_OBJECT_TYPE_USER, Bstr(u"KelvoServer")), static_cast<HRESULT>(0xC0040508u));
    EXPECT_EQ(ThreadErrorText(), "Cannot delete special Kelvo Call Center Server account: KelvoServer");
    EXPECT_EQ(d_->CallsOf("RemoveObject").at(0).id, u"KelvoServer");
    EXPECT_EQ(d_->CallsOf("RemoveObject").at(0).type, UD_OBJECT_TYPE_USER);
}

// Uses no fixture, so no provider class is registered and creating one fails. CreateUser is
// included because it needs a provider too, although it sends nothing to it.
TEST(ClientDirectoryWithoutProviderTest, EveryOperationReportsTheCreationFailure)
{
    Testing::TempStateRoot root;
    ComPtr<CAccountBook> book = CAccountBook::Make();
    ComPtr<IUdObject> object;
    EXPECT_EQ(book->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(kAlice), object.Put()),
              Platform::REGDB_E_CLASSNOTREG);
    ComPtr<IUdUser> user;
    EXPECT_EQ(book->CreateUser(Bstr(u"a"), Bstr(u"a"), user.Put()), Platform::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(book->OpenLocal(), Platform::REGDB_E_CLASSNOTREG);
}

TEST(ClientDirectorySupportTest, ErrorInformationIsVouchedForTheOwnInterfaces)
{
    Testing::TempStateRoot root;
    ComPtr<CAccountBook> book = CAccountBook::Make();
    EXPECT_EQ(book->InterfaceSupportsErrorInfo(IID_IAccountBook), S_OK);
    EXPECT_EQ(book->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), S_OK);
    // The collection's interface belongs to another object, so the client does not vouch for it
    // and answers S_FALSE, which is not an error code.
    EXPECT_EQ(book->InterfaceSupportsErrorInfo(IID_IUdObjects), S_FALSE);
}

} // namespace
} // namespace ClientTests
