// The members of a conference: adding, looking up, changing, removing and clearing them,
// each change in the conference record's ids and the member's own record together.
#include "Components/ProfileStoreDataLayers/tests/MeetingBookFixture.h"

namespace KELvo::Conferences::Tests {
namespace {

// Drives the member collection of a single conference through its COM interfaces and checks
// changes both in what the interfaces return and in the text kept in the store. SetUp adds a
// conference as user ann, keeps its number in number_ and its collection in members_. The tests
// then act on members_ or on a member obtained through Item, and use number_ to read the stored
// records behind the interfaces' back. A member's id has to appear in the conference record
// exactly when a record of its own exists, so adding and removing are checked on both sides.
class ConferenceMembers : public ConferenceStoreTest {
protected:
    void SetUp() override
    {
        ConferenceStoreTest::SetUp();
        // A failed ASSERT in the base SetUp ends only that function, so without this check the
        // lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        auto conferences = Conferences(u"ann", u"Ann", u"5001");
        number_ = AddConference(conferences.Get());
        ComPtr<IConference> conference;
        ASSERT_EQ(conferences->get_Item(Variant(Bstr(number_)), conference.Put()), S_OK);
        ASSERT_EQ(conference->get_Members(members_.Put()), S_OK);
    }
    void TearDown() override
    {
        // The collection is released first, while what the base class set up still exists.
        members_ = nullptr;
        ConferenceStoreTest::TearDown();
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // lookup the result may be null, so callers test it before using it.
    ComPtr<IConferenceMember> Item(const Variant& key, HRESULT expected = S_OK)
    {
        ComPtr<IConferenceMember> member;
        EXPECT_EQ(members_->get_Item(key, member.Put()), expected);
        return member;
    }
    // Returns a copy, since the view points into a Bstr that ends with this function.
    static std::u16string UserId(IConferenceMember* member)
    {
        Bstr id;
        EXPECT_EQ(member->get_UserID(&id), S_OK);
        return std::u16string(id.View());
    }

    std::u16string number_;
    ComPtr<_IMemberCollection> members_;
};
KELVO_CONFERENCE_STORE_ON_SQLITE(ConferenceMembers);

TEST_P(ConferenceMembers, TheCreatorIsAMemberWithEveryRight)
{
    std::int32_t count = 0;
    ASSERT_EQ(members_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    auto ann = Item(Variant(Bstr(u"ann")));
    ASSERT_TRUE(ann);
    // The start values differ from the expected ones, so a getter that returns S_OK without
    // writing its result is noticed. The same holds for type below.
    std::int32_t rights = 0, notification = -1;
    ConferenceMemberType type = mtKelvoUser;
    Bstr name, email;
    EXPECT_EQ(ann->get_Rights(&rights), S_OK);
    EXPECT_EQ(ann->get_NotificationType(&notification), S_OK);
    EXPECT_EQ(ann->get_Type(&type), S_OK);
    EXPECT_EQ(ann->get_Name(&name), S_OK);
    EXPECT_EQ(ann->get_Email(&email), S_OK);
    EXPECT_EQ(rights, 0xFFFF);
    EXPECT_EQ(notification, 0);
    EXPECT_EQ(type, mtExternal);
    EXPECT_EQ(name.View(), u"Ann");
    EXPECT_EQ(email.View(), u"5001");
}

TEST_P(ConferenceMembers, AddStoresTheIdAndTheRecordTogether)
{
    ComPtr<IConferenceMember> bob;
    ASSERT_EQ(members_->Add(Bstr(u"bob"), Bstr(u"Bob | B"), Bstr(u"b@x"), mtKelvoUser, 7, nmNotifyByEmail, bob.Put()),
              S_OK);
    EXPECT_EQ(UserId(bob.Get()), u"bob");
    EXPECT_EQ(Ids(Record(number_).m_Members), (std::vector<std::u16string>{u"ann", u"bob"}));
    // Five entries, each a key, a tag and a value. Key 1 has tag 1, a string of 7 characters, "Bob
    // | B"; the length lets the bar stand inside the text. Key 3 has tag 0, an integer, and holds
    // the rights 7.
    EXPECT_EQ(Stored(number_, u"bob"), u"5|1|1|7|Bob | B|2|1|3|b@x|3|0|7|4|0|1|5|0|1|");

    // The same id again fails and leaves the first as it was.
    EXPECT_EQ(members_->Add(Bstr(u"bob"), Bstr(u"Other"), Bstr(), mtExternal, 0, 0, nullptr),
              static_cast<HRESULT>(CONF_E_MEMBEREXISTS));
    // The whole text is compared, so a partial overwrite by the refused Add would show as well.
    EXPECT_EQ(Stored(number_, u"bob"), u"5|1|1|7|Bob | B|2|1|3|b@x|3|0|7|4|0|1|5|0|1|");

    // Without an id the member gets a new braced GUID.
    ComPtr<IConferenceMember> guest;
    ASSERT_EQ(members_->Add(Bstr(), Bstr(u"Guest"), Bstr(), mtExternal, 0, 0, guest.Put()), S_OK);
    const std::u16string id = UserId(guest.Get());
    // 36 characters of GUID text plus the two braces.
    ASSERT_EQ(id.size(), 38u);
    EXPECT_EQ(id.front(), u'{');
    EXPECT_TRUE(Record(number_).m_Members.Contains(id));
    EXPECT_TRUE(Stored(number_, id).has_value());
}

TEST_P(ConferenceMembers, ItemFindsMembersByIdOrSortedIndex)
{
    // Added after ann, yet "al" sorts before "ann" and so takes index 0. The out pointer may be
    // null when the caller does not need the new member.
    ASSERT_EQ(members_->Add(Bstr(u"al"), Bstr(), Bstr(), mtExternal, 0, 0, nullptr), S_OK);
    EXPECT_EQ(UserId(Item(Variant(std::int32_t{0})).Get()), u"al");
    EXPECT_EQ(UserId(Item(Variant(std::int32_t{1})).Get()), u"ann");
    // With two members the valid indexes are 0 and 1, so 2 is the first one past the end.
    Item(Variant(std::int32_t{2}), static_cast<HRESULT>(CONF_E_NOTFOUND));
    Item(Variant(Bstr(u"zed")), static_cast<HRESULT>(CONF_E_NOTFOUND));
    // An empty string is an index, and does not convert to one.
    Item(Variant(Bstr(u"")), DISP_E_TYPEMISMATCH);
}

TEST_P(ConferenceMembers, PropertiesAreWrittenToTheMemberRecord)
{
    auto ann = Item(Variant(Bstr(u"ann")));
    ASSERT_EQ(ann->put_Rights(7), S_OK);
    ASSERT_EQ(ann->put_Name(Bstr()), S_OK);
    ASSERT_EQ(ann->put_Type(mtKelvoUser), S_OK);
    std::int32_t rights = 0;
    EXPECT_EQ(ann->get_Rights(&rights), S_OK);
    EXPECT_EQ(rights, 7);
    EXPECT_EQ(Member(number_, u"ann").String(kMemberName), u"");
    EXPECT_EQ(Member(number_, u"ann").Int(kMemberType), mtKelvoUser);

    // A Rights entry holding a string reads as 0; a record of another type is not found.
    Store(number_, u"ann", Variant(Bstr(u"1|3|1|1|x|")));
    // The object was obtained before the record was replaced, yet it answers 0 and no longer 7:
    // the getter reads the store when called and keeps no copy.
    EXPECT_EQ(ann->get_Rights(&rights), S_OK);
    EXPECT_EQ(rights, 0);
    Store(number_, u"ann", Variant(std::int32_t{1}));
    // Filled beforehand so that the null check below proves that a failing getter clears its
    // output.
    Bstr name(u"stale");
    EXPECT_EQ(ann->get_Name(&name), static_cast<HRESULT>(CONF_E_NOTFOUND));
    EXPECT_TRUE(name.IsNull());
    EXPECT_EQ(ann->get_Rights(nullptr), E_INVALIDARG);
}

TEST_P(ConferenceMembers, RemoveAndClearTakeIdsAndRecords)
{
    ASSERT_EQ(members_->Add(Bstr(u"bob"), Bstr(u"Bob"), Bstr(), mtExternal, 0, 0, nullptr), S_OK);
    ASSERT_EQ(members_->Remove(Bstr(u"bob")), S_OK);
    EXPECT_EQ(Ids(Record(number_).m_Members), std::vector<std::u16string>{u"ann"});
    EXPECT_EQ(Stored(number_, u"bob"), std::nullopt);

    EXPECT_EQ(members_->Remove(Bstr(u"bob")), static_cast<HRESULT>(CONF_E_NOTFOUND));
    // The description quotes the failed condition word for word, so rewording that expression in
    // the collection also changes this text.
    EXPECT_EQ(ProfileStore::Tests::LastErrorDescription(), "Assertion failed - conf.m_Members.Delete(userId)");

    ASSERT_EQ(members_->Add(Bstr(u"carl"), Bstr(u"Carl"), Bstr(), mtExternal, 0, 0, nullptr), S_OK);
    ASSERT_EQ(members_->Clear(), S_OK);
    std::int32_t count = -1;
    ASSERT_EQ(members_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Stored(number_, u"ann"), std::nullopt);
    EXPECT_EQ(Stored(number_, u"carl"), std::nullopt);
    EXPECT_EQ(Record(number_).Title, u"Weekly"); // the conference itself stays
    // One id of three characters, "000": Clear empties the member list but leaves the conference
    // in the set.
    EXPECT_EQ(ConferenceSet(), u"1|3|000|");
}

TEST_P(ConferenceMembers, TheEnumeratorHandsOutMemberObjects)
{
    ASSERT_EQ(members_->Add(Bstr(u"bob"), Bstr(), Bstr(), mtExternal, 0, 0, nullptr), S_OK);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(members_->_NewEnum(unknown.Put()), S_OK);
    ComPtr<IEnumVARIANT> items;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, items.PutVoid()), S_OK);
    // Members come in id order, ann then bob, so skipping one leaves bob as the next.
    EXPECT_EQ(items->Skip(1), S_OK);
    Variant got;
    ASSERT_EQ(items->Next(1, &got, nullptr), S_OK);
    ComPtr<IConferenceMember> bob;
    ASSERT_EQ(got.Dispatch()->QueryInterface(IConferenceMember::iid, bob.PutVoid()), S_OK);
    EXPECT_EQ(UserId(bob.Get()), u"bob");
    // A clone starts at the position of its source. Two members have been passed by now, so
    // without the Reset the clone would have nothing left to give.
    ASSERT_EQ(items->Reset(), S_OK);
    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(items->Clone(clone.Put()), S_OK);
    Variant two[2];
    ULONG fetched = 0;
    // Next answers S_OK only when it delivers as many items as were asked for, here both members.
    EXPECT_EQ(clone->Next(2, two, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
}

} // namespace
} // namespace KELvo::Conferences::Tests
