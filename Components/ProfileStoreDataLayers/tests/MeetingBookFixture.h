// The fixture of the conference store's cases: the real property store on a fresh SQLite
// database (as the property store's own object-model cases set it up), the group
// "Conferences" opened by an administrator, the name-value text class registered in
// process, a task scheduler that records its tasks, and a fixed local time.
#pragma once
#include "Components/ProfileStore/tests/ManagerFixture.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceCollection.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceRecords.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/RegistrationStore.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace KELvo::Conferences::Tests {

using namespace Platform;
using ProfileStore::Tests::AdminCaller;

// 2026-03-02 (a Monday) 10:00 local time.
inline DATE Day(int day, int hour, int minute = 0)
{
    // Year and month are fixed, so cases vary only the day and time: Day(2, 9, 1) is 09:01 on 2
    // March 2026, 59 minutes before kNow.
    return *DateFromCalendar({2026, 3, day, hour, minute, 0, 0});
}
inline const DATE kNow = Day(2, 10);

// A task as the scheduler was given it.
struct RecordedTask {
    std::u16string url, service, parameters;
    ScheduleDescription when;
};

// What the fake scheduler's Add hands back. Only the id is answered; every other getter gives
// E_NOTIMPL, so cases read a task's details from RecordedTask instead.
class FakeScheduleItem final : public ComObject<FakeScheduleItem, DispatchImpl<IScheduleItem>> {
public:
    explicit FakeScheduleItem(std::u16string id) : m_id(std::move(id)) {}
    HRESULT get_id(Bstr* pVal) override { return *pVal = Bstr(m_id), S_OK; }
    HRESULT get_ConfigObjectURL(Bstr*) override { return E_NOTIMPL; }
    HRESULT get_ServiceName(Bstr*) override { return E_NOTIMPL; }
    HRESULT get_StartTime(DATE*) override { return E_NOTIMPL; }
    HRESULT get_EndTime(DATE*) override { return E_NOTIMPL; }
    HRESULT get_RecurrenceType(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT get_RecurrenceFlags(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT get_RecurrencePeriod(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT get_Parameters(Bstr*) override { return E_NOTIMPL; }

private:
    std::u16string m_id;
};

// Keeps the tasks added and not removed, under ids "1", "2", ...; every Add is logged too.
class FakeTaskScheduler final : public ComObject<FakeTaskScheduler, DispatchImpl<IScheduledTasks>> {
public:
    // The tasks still scheduled, by id. Remove erases from here but leaves the log in added
    // untouched, so a case can tell "never scheduled" from "scheduled and removed again".
    std::map<std::u16string, RecordedTask> tasks;
    std::vector<RecordedTask> added;
    // Set to a failure code to make Add refuse. It then returns before logging anything, using up
    // an id or touching *item.
    HRESULT addResult = S_OK;

    HRESULT Add(const Bstr& url, const Bstr& service, const Bstr& parameters, DATE start, DATE end, std::int32_t type,
                std::int32_t flags, std::int32_t period, const Bstr&, IScheduleItem** item) override
    {
        if (FAILED(addResult)) return addResult;
        // The inner braces fill the ScheduleDescription in its field order: start, end, type,
        // flags, period.
        RecordedTask task{std::u16string(url.View()), std::u16string(service.View()),
                          std::u16string(parameters.View()), {start, end, type, flags, period}};
        added.push_back(task);
        // Counted up before use, so the first id is "1". The counter never goes back, so the id of
        // a removed task is not given out again.
        const std::u16string id = Utf8ToUtf16(std::to_string(++m_lastId));
        tasks[id] = task;
        *item = FakeScheduleItem::Make(id).Detach();
        return S_OK;
    }
    HRESULT Remove(const Variant* idOrIndex) override
    {
        // Only the id as a string is accepted; an index, which the parameter's name also allows
        // for, is refused.
        if (!idOrIndex || idOrIndex->Type() != VT_BSTR) return E_INVALIDARG;
        // erase returns the number of tasks erased, 0 or 1, so an unknown id or a second removal
        // of the same one gives E_INVALIDARG.
        return tasks.erase(std::u16string(idOrIndex->Str().View())) ? S_OK : E_INVALIDARG;
    }
    HRESULT get_Item(const Variant*, IScheduleItem**) override { return E_NOTIMPL; }
    HRESULT _NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Count(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT EnumerateScheduleItems(IEnumScheduleItem**) override { return E_NOTIMPL; }

private:
    int m_lastId = 0;
};

// Gives each case one property group, one recording scheduler and one clock. Collections made for
// different users share all three, so what one user stores another can see.
class ConferenceStoreTest : public ProfileStore::Tests::ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // Must come before RegisterModule, so that the property set's classes are registered in
        // memory and not in the store in use until then.
        SetRegistrationStore(MakeMemoryRegistrationStore());
        ASSERT_EQ(RegisterModule(KELVO_PROPERTY_SET_MODULE), S_OK);
        group_ = Group(kConferencesGroup);
        ASSERT_TRUE(group_);
        scheduler_ = FakeTaskScheduler::Make();
    }
    void TearDown() override
    {
        // The group goes first, while the store behind it is still up. The registration store is
        // reset only after unused modules are unloaded, and the base fixture is torn down last, in
        // reverse of SetUp.
        group_ = nullptr;
        CoFreeUnusedLibraries();
        SetRegistrationStore(nullptr);
        ManagerTest::TearDown();
    }

    ServicesRef Services(IPropertyGroup* group = nullptr)
    {
        // A null group stands for the fixture's own; a case passes another to make chosen writes
        // fail. The clock reads now_ at each call, so changing now_ also affects collections
        // already made, and the services must not be used after the fixture is gone.
        return std::make_shared<ConferenceServices>(
            ConferenceServices{ComPtr<IPropertyGroup>(group ? group : group_.Get()), ComPtr<IScheduledTasks>(scheduler_),
                               [this] { return now_; }});
    }
    ComPtr<_IConferenceCollection> Conferences(std::u16string_view user, std::u16string_view name = u"",
                                               std::u16string_view voiceMail = u"", IPropertyGroup* group = nullptr)
    {
        return CConferenceCollection::Make(
            Services(group), ConferenceUser{std::u16string(user), std::u16string(name), std::u16string(voiceMail)});
    }
    // Adds a conference of an hour starting at 12:00 today; its number.
    std::u16string AddConference(_IConferenceCollection* conferences, std::u16string_view title = u"Weekly")
    {
        ComPtr<IConference> conference;
        // 12:00 is two hours after kNow, so the date is still ahead. A failure is reported without
        // ending the case, hence the test of conference below; the number returned is then empty.
        EXPECT_EQ(conferences->Add(Variant::Date(Day(2, 12)), 60, Bstr(title), Bstr(u"1234"), conference.Put()), S_OK)
            << ProfileStore::Tests::LastErrorDescription();
        Bstr number;
        if (conference) conference->get_DialNumber(&number);
        return std::u16string(number.View());
    }

    // The text stored under folder and name; none when nothing (or no string) is there.
    std::optional<std::u16string> Stored(std::u16string_view folder, std::u16string_view name)
    {
        Variant value;
        // Reading is expected to succeed even where nothing is stored; absence shows in the
        // value's type, not in the result code.
        EXPECT_EQ(group_->GetPropertyValue(RM_READ, Bstr(folder), Bstr(name), &value), S_OK);
        if (value.Type() != VT_BSTR) return std::nullopt;
        return std::u16string(value.Str().View());
    }
    void Store(std::u16string_view folder, std::u16string_view name, const Variant& value)
    {
        // A failed ASSERT leaves only this helper; the calling case goes on.
        ASSERT_EQ(group_->PutPropertyValue(Bstr(folder), Bstr(name), value), S_OK);
    }
    std::optional<std::u16string> ConferenceSet() { return Stored(kConferenceSetFolder, kRecordProperty); }
    CConferenceInfo Record(std::u16string_view number)
    {
        // A missing record is decoded from empty text, so use Stored where a case must tell
        // absence from content.
        return DecodeRecord<CConferenceInfo>(Stored(number, kRecordProperty).value_or(u""));
    }
    CMemberProperties Member(std::u16string_view number, std::u16string_view id)
    {
        return DecodeRecord<CMemberProperties>(Stored(number, id).value_or(u""));
    }

    ComPtr<IPropertyGroup> group_;
    ComPtr<FakeTaskScheduler> scheduler_;
    DATE now_ = kNow;
};

inline std::vector<std::u16string> Ids(const CIdSet& set) { return {set.Ids().begin(), set.Ids().end()}; }

// A TEST_P suite has no cases to run until it is instantiated, so each test file uses this once.
// Suite may be an alias of ConferenceStoreTest, which gives each file's cases a suite name of
// their own.
#define KELVO_CONFERENCE_STORE_ON_SQLITE(Suite)                                                                     \
    INSTANTIATE_TEST_SUITE_P(Sqlite, Suite, ::testing::Values(ProfileStore::Tests::Backend::Sqlite),                \
                             ProfileStore::Tests::BackendName)

} // namespace KELvo::Conferences::Tests
