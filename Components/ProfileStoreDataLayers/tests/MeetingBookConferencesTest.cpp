// The conference collection over the real property store: numbering, dates, who sees and
// may remove what, and that a failed operation leaves the store as it was.
#include "Components/ProfileStoreDataLayers/tests/MeetingBookFixture.h"

#include <cstdio>

namespace KELvo::Conferences::Tests {
namespace {

using ConferenceCollection = ConferenceStoreTest;
KELVO_CONFERENCE_STORE_ON_SQLITE(ConferenceCollection);

std::int32_t Count(_IConferenceCollection* conferences)
{
    std::int32_t n = -1;
    EXPECT_EQ(conferences->get_Count(&n), S_OK);
    return n;
}

std::u16string NumberOf(IConference* conference)
{
    Bstr number;
    EXPECT_EQ(conference->get_DialNumber(&number), S_OK);
    return std::u16string(number.View());
}

TEST_P(ConferenceCollection, AddStoresTheSetTheCreatorAndTheRecordInOneGo)
{
    auto conferences = Conferences(u"{A1}", u"Ann Lee", u"5001");
    EXPECT_EQ(AddConference(conferences.Get()), u"000");
    EXPECT_EQ(ConferenceSet(), u"1|3|000|");
    EXPECT_EQ(Stored(u"000", u"{A1}"), u"3|1|1|7|Ann Lee|2|1|4|5001|3|0|65535|");
    const CConferenceInfo record = Record(u"000");
    EXPECT_EQ(record.Title, u"Weekly");
    EXPECT_EQ(record.PIN, u"1234");
    EXPECT_EQ(record.Duration, 60);
    EXPECT_EQ(record.TaskId, u"");
    EXPECT_EQ(Ids(record.m_Members), std::vector<std::u16string>{u"{A1}"});
    EXPECT_TRUE(scheduler_->added.empty()); // a new conference is not scheduled

    // The system user's creator record has the name "System" and no e-mail.
    auto system = Conferences(u"system");
    EXPECT_EQ(AddConference(system.Get()), u"001");
    EXPECT_EQ(Stored(u"001", u"system"), u"2|1|1|6|System|3|0|65535|");
}

TEST_P(ConferenceCollection, NumbersFollowTheHighestInUse)
{
    // 000 and 005 stored: the next is 006; then the last before 999 is taken, 999 itself,
    // and after it the lowest free one.
    Store(kConferenceSetFolder, kRecordProperty, Variant(Bstr(u"2|3|000|3|005|")));
    auto conferences = Conferences(u"System");
    EXPECT_EQ(AddConference(conferences.Get()), u"006");
    Store(kConferenceSetFolder, kRecordProperty, Variant(Bstr(u"2|3|000|3|998|")));
    EXPECT_EQ(AddConference(conferences.Get()), u"999");
    EXPECT_EQ(AddConference(conferences.Get()), u"001");
    EXPECT_EQ(ConferenceSet(), u"4|3|000|3|001|3|998|3|999|");
}

TEST_P(ConferenceCollection, WithAllNumbersInUseAddFailsAndChangesNothing)
{
    CIdSet full;
    for (int n = 0; n < 1000; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", n);
        full.Insert(Utf8ToUtf16(number));
    }
    const Bstr stored = EncodeRecord(full);
    Store(kConferenceSetFolder, kRecordProperty, Variant(stored));

    ComPtr<IConference> conference;
    EXPECT_EQ(Conferences(u"System")->Add(Variant::Date(Day(2, 12)), 60, Bstr(u"T"), Bstr(), conference.Put()),
              static_cast<HRESULT>(CONF_E_NOFREENUMBER));
    EXPECT_FALSE(conference);
    EXPECT_EQ(ConferenceSet(), stored.View());
}

TEST_P(ConferenceCollection, ASetThatCannotBeReadCountsAsEmptyForAddingButNotForLookingUp)
{
    Store(kConferenceSetFolder, kRecordProperty, Variant(std::int32_t{5}));
    auto conferences = Conferences(u"System");
    EXPECT_EQ(Count(conferences.Get()), 0);
    ComPtr<IConference> found;
    EXPECT_EQ(conferences->get_Item(Variant(std::int32_t{0}), found.Put()), static_cast<HRESULT>(CONF_E_NOTFOUND));
    EXPECT_EQ(conferences->Remove(Bstr(u"000")), static_cast<HRESULT>(CONF_E_NOTFOUND));
    EXPECT_EQ(AddConference(conferences.Get()), u"000");
}

TEST_P(ConferenceCollection, DatesAreNormalisedAgainstNowAndTheDuration)
{
    auto conferences = Conferences(u"System");
    struct Case {
        const char* what;
        DATE start;
        std::int32_t duration;
        HRESULT expected;
    } cases[] = {
        {"later today", Day(2, 12), 60, S_OK},
        {"began 59 minutes ago and lasts an hour", Day(2, 9, 1), 60, S_OK},
        {"began an hour ago and lasts an hour", Day(2, 9), 60, static_cast<HRESULT>(CONF_E_NOOCCURRENCE)},
        {"earlier today", Day(2, 8), 30, static_cast<HRESULT>(CONF_E_NOOCCURRENCE)},
    };
    for (const auto& c : cases) {
        const auto before = ConferenceSet();
        ComPtr<IConference> conference;
        EXPECT_EQ(conferences->Add(Variant::Date(c.start), c.duration, Bstr(u"T"), Bstr(), conference.Put()), c.expected)
            << c.what;
        if (FAILED(c.expected)) {
            EXPECT_EQ(ConferenceSet(), before) << c.what;
            continue;
        }
        // A DATE is kept as the text of a one-time schedule, which reads back as that schedule.
        Bstr text;
        ASSERT_EQ(conference->get_Date(&text), S_OK);
        EXPECT_NE(text.View().find(u"<StartTime"), std::u16string_view::npos) << c.what;
        EXPECT_EQ(ReadDescription(text.View()), (ScheduleDescription{c.start, 0, 0, 0, 0})) << c.what;
    }

    // A description text is stored as given; a text that is none is refused.
    ComPtr<IConference> conference;
    ASSERT_EQ(conferences->Add(Variant::Date(Day(2, 12)), 60, Bstr(u"T"), Bstr(), conference.Put()), S_OK);
    Bstr daily;
    ASSERT_EQ(conference->get_Date(&daily), S_OK);
    EXPECT_EQ(conferences->Add(Variant(daily), 30, Bstr(u"T"), Bstr(), conference.Put()), S_OK);
    EXPECT_NE(conferences->Add(Variant(Bstr(u"not a schedule")), 30, Bstr(u"T"), Bstr(), conference.Put()), S_OK);
    EXPECT_EQ(conferences->Add(Variant(Bstr(u"x")), 30, Bstr(u"T"), Bstr(), nullptr), E_INVALIDARG);
}

TEST_P(ConferenceCollection, UsersSeeTheConferencesTheyAreMembersOf)
{
    auto ann = Conferences(u"ann");
    auto bob = Conferences(u"bob");
    auto system = Conferences(u"SYSTEM");
    EXPECT_EQ(AddConference(ann.Get()), u"000");
    EXPECT_EQ(AddConference(bob.Get()), u"001");
    EXPECT_EQ(AddConference(ann.Get()), u"002");

    EXPECT_EQ(Count(ann.Get()), 2);
    EXPECT_EQ(Count(bob.Get()), 1);
    EXPECT_EQ(Count(system.Get()), 3);

    // By index: the visible ones in ascending order; past them 0x80040702.
    ComPtr<IConference> found;
    ASSERT_EQ(ann->get_Item(Variant(std::int32_t{1}), found.Put()), S_OK);
    EXPECT_EQ(NumberOf(found.Get()), u"002");
    EXPECT_EQ(ann->get_Item(Variant(std::int32_t{2}), found.Put()), static_cast<HRESULT>(CONF_E_NOTFOUND));
    EXPECT_EQ(ann->get_Item(Variant(std::int32_t{-1}), found.Put()), static_cast<HRESULT>(CONF_E_NOTFOUND));
    ASSERT_EQ(system->get_Item(Variant(1.0), found.Put()), S_OK); // converted to an index
    EXPECT_EQ(NumberOf(found.Get()), u"001");
    EXPECT_EQ(system->get_Item(Variant(Bstr(u"1")), found.Put()), static_cast<HRESULT>(CONF_E_NOTFOUND));
    // By number, which must be in the set.
    ASSERT_EQ(bob->get_Item(Variant(Bstr(u"001")), found.Put()), S_OK);
    EXPECT_EQ(NumberOf(found.Get()), u"001");
    EXPECT_EQ(bob->get_Item(Variant(Bstr(u"007")), found.Put()), static_cast<HRESULT>(CONF_E_NOTFOUND));
    EXPECT_EQ(bob->get_Item(Variant(std::int32_t{0}), nullptr), E_INVALIDARG);

    // The enumerator hands out the visible ones, then VT_EMPTY.
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(ann->_NewEnum(unknown.Put()), S_OK);
    ComPtr<IEnumVARIANT> items;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, items.PutVoid()), S_OK);
    Variant got[3];
    ULONG fetched = 0;
    EXPECT_EQ(items->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(got[2].Type(), VT_EMPTY);
    ComPtr<IConference> second;
    ASSERT_EQ(got[1].Type(), VT_DISPATCH);
    ASSERT_EQ(got[1].Dispatch()->QueryInterface(IConference::iid, second.PutVoid()), S_OK);
    EXPECT_EQ(NumberOf(second.Get()), u"002");
    // A clone of an enumerator past its end starts again at the first one.
    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(items->Clone(clone.Put()), S_OK);
    EXPECT_EQ(clone->Skip(2), S_OK);
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    EXPECT_EQ(items->Next(1, got, nullptr), S_FALSE);
    EXPECT_EQ(items->Next(1, nullptr, nullptr), E_INVALIDARG);
}

TEST_P(ConferenceCollection, RemoveTakesTheWholeConferenceOrOnlyTheMembership)
{
    auto ann = Conferences(u"ann");
    const std::u16string number = AddConference(ann.Get());
    // Bob and Carl join without the right to manage.
    ComPtr<IConference> conference;
    ASSERT_EQ(ann->get_Item(Variant(Bstr(number)), conference.Put()), S_OK);
    ComPtr<_IMemberCollection> members;
    ASSERT_EQ(conference->get_Members(members.Put()), S_OK);
    ASSERT_EQ(members->Add(Bstr(u"bob"), Bstr(u"Bob"), Bstr(), mtKelvoUser, mrCanLogin, 0, nullptr), S_OK);
    ASSERT_EQ(members->Add(Bstr(u"carl"), Bstr(u"Carl"), Bstr(), mtKelvoUser, mrCanLogin, 0, nullptr), S_OK);
    Record(number); // stored
    ASSERT_EQ(conference->Schedule(VARIANT_FALSE), S_OK);
    ASSERT_EQ(scheduler_->tasks.size(), 1u);

    // A member without the right leaves alone; the conference and its task stay.
    EXPECT_EQ(Conferences(u"bob")->Remove(Bstr(number)), S_OK);
    EXPECT_EQ(Ids(Record(number).m_Members), (std::vector<std::u16string>{u"ann", u"carl"}));
    EXPECT_EQ(Stored(number, u"bob"), std::nullopt);
    EXPECT_EQ(ConferenceSet(), u"1|3|000|");
    EXPECT_EQ(scheduler_->tasks.size(), 1u);

    // A user who is no member is refused; so is a number that does not exist.
    EXPECT_EQ(Conferences(u"dora")->Remove(Bstr(number)), static_cast<HRESULT>(CONF_E_NOTFOUND));
    EXPECT_EQ(Conferences(u"System")->Remove(Bstr(u"123")), static_cast<HRESULT>(CONF_E_NOTFOUND));
    EXPECT_EQ(Conferences(u"System")->Remove(Bstr()), E_INVALIDARG);

    // The manager removes the whole conference: set, folder and task.
    EXPECT_EQ(ann->Remove(Bstr(number)), S_OK);
    EXPECT_EQ(ConferenceSet(), u"0|");
    EXPECT_EQ(Stored(number, kRecordProperty), std::nullopt);
    EXPECT_EQ(Stored(number, u"carl"), std::nullopt);
    EXPECT_TRUE(scheduler_->tasks.empty());

    // The last member of a conference removes it whatever its rights.
    const std::u16string other = AddConference(ann.Get());
    ComPtr<IConference> second;
    ASSERT_EQ(ann->get_Item(Variant(Bstr(other)), second.Put()), S_OK);
    ComPtr<_IMemberCollection> secondMembers;
    ASSERT_EQ(second->get_Members(secondMembers.Put()), S_OK);
    ComPtr<IConferenceMember> self;
    ASSERT_EQ(secondMembers->get_Item(Variant(Bstr(u"ann")), self.Put()), S_OK);
    ASSERT_EQ(self->put_Rights(mrCanLogin), S_OK);
    EXPECT_EQ(ann->Remove(Bstr(other)), S_OK);
    EXPECT_EQ(ConferenceSet(), u"0|");
}

// A group that refuses the write of one chosen folder and property, as a full disk or a
// lost connection would, and passes everything else to the real group.
class FailingGroup final : public ComObject<FailingGroup, DispatchImpl<IPropertyGroup>> {
public:
    FailingGroup(ComPtr<IPropertyGroup> real, std::u16string folder, std::u16string name)
        : m_real(std::move(real)), m_folder(std::move(folder)), m_name(std::move(name))
    {
    }
    HRESULT PutPropertyValue(const Bstr& folder, const Bstr& name, const Variant& value) override
    {
        if (folder.View() == m_folder && name.View() == m_name) return E_OUTOFMEMORY;
        return m_real->PutPropertyValue(folder, name, value);
    }
    HRESULT GetPropertyValue(tagREAD_MODES mode, const Bstr& folder, const Bstr& name, Variant* value) override
    {
        return m_real->GetPropertyValue(mode, folder, name, value);
    }
    HRESULT EraseProperty(const Bstr& folder, const Bstr& name) override { return m_real->EraseProperty(folder, name); }
    HRESULT BeginBatch() override { return m_real->BeginBatch(); }
    HRESULT EndBatch() override { return m_real->EndBatch(); }
    HRESULT AbortBatch() override { return m_real->AbortBatch(); }
    HRESULT get_name(Bstr* name) override { return m_real->get_name(name); }
    HRESULT get_folder(const Bstr&, IPropertyFolder**) override { return E_NOTIMPL; }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Folders(IPropertyFolders**) override { return E_NOTIMPL; }
    HRESULT EnumerateFolders(IEnumFolder**) override { return E_NOTIMPL; }
    HRESULT BackupProperty(const Bstr&, const Bstr&, Bstr*) override { return E_NOTIMPL; }
    HRESULT RestoreProperty(const Bstr&, const Bstr&, const Bstr&) override { return E_NOTIMPL; }

private:
    ComPtr<IPropertyGroup> m_real;
    std::u16string m_folder, m_name;
};

TEST_P(ConferenceCollection, AnAddWhoseLastWriteFailsLeavesNothingStored)
{
    AddConference(Conferences(u"ann").Get());
    // The third and last write of the next Add, the conference record of 001, fails.
    auto failing = FailingGroup::Make(group_, u"001", kRecordProperty);
    auto conferences = Conferences(u"ann", u"Ann", u"", failing.Get());
    ComPtr<IConference> conference;
    EXPECT_EQ(conferences->Add(Variant::Date(Day(2, 12)), 60, Bstr(u"T"), Bstr(), conference.Put()), E_OUTOFMEMORY);
    EXPECT_FALSE(conference);
    EXPECT_EQ(ConferenceSet(), u"1|3|000|");
    EXPECT_EQ(Stored(u"001", u"ann"), std::nullopt);
    // The group is usable again: the batch was aborted.
    EXPECT_EQ(AddConference(Conferences(u"ann").Get()), u"001");
}

TEST_P(ConferenceCollection, ARecordOfAnotherTypeIsNotFound)
{
    auto system = Conferences(u"System");
    const std::u16string number = AddConference(system.Get());
    Store(number, kRecordProperty, Variant(std::int32_t{3}));
    ComPtr<IConference> conference;
    ASSERT_EQ(system->get_Item(Variant(Bstr(number)), conference.Put()), S_OK);
    Bstr title;
    EXPECT_EQ(conference->get_Title(&title), static_cast<HRESULT>(CONF_E_NOTFOUND));
    EXPECT_EQ(conference->put_Title(Bstr(u"New")), static_cast<HRESULT>(CONF_E_NOTFOUND));
    EXPECT_EQ(system->Remove(Bstr(number)), static_cast<HRESULT>(CONF_E_NOTFOUND));
}

} // namespace
} // namespace KELvo::Conferences::Tests
