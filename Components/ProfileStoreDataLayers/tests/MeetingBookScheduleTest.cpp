// A conference's dates and its scheduling as tasks of the task scheduler, on a fixed now.
#include "Components/ProfileStoreDataLayers/tests/MeetingBookFixture.h"

#include "Components/Loom/Recurrence/DescriptionText.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceObject.h"

namespace KELvo::Conferences::Tests {
namespace {

class ConferenceSchedule : public ConferenceStoreTest {
protected:
    // A conference of `minutes` that first takes place at `start`.
    ComPtr<IConference> Make(const Variant& start, std::int32_t minutes)
    {
        auto conferences = Conferences(u"System");
        ComPtr<IConference> conference;
        EXPECT_EQ(conferences->Add(start, minutes, Bstr(u"T"), Bstr(), conference.Put()), S_OK)
            << ProfileStore::Tests::LastErrorDescription();
        return conference;
    }
    // The Date text of a daily schedule at that time of day.
    static Bstr Daily(DATE start)
    {
        auto set = NewDescriptionSet();
        return WriteDescriptionText(ScheduleDescription{start, 0, TSK_RECURRENCE_DAILY, 0, 1}, set.Get());
    }
};
KELVO_CONFERENCE_STORE_ON_SQLITE(ConferenceSchedule);

TEST_P(ConferenceSchedule, ScheduleBeforeTheStartKeepsOneTaskForTheConference)
{
    auto conference = Make(Variant::Date(Day(2, 12)), 60);
    ASSERT_EQ(conference->Schedule(VARIANT_FALSE), S_OK);
    ASSERT_EQ(conference->Schedule(VARIANT_TRUE), S_OK); // nothing under way: forcing adds nothing at once
    ASSERT_EQ(scheduler_->tasks.size(), 1u);
    const auto& [id, task] = *scheduler_->tasks.begin();
    EXPECT_EQ(id, u"2");
    EXPECT_EQ(Record(u"000").TaskId, u"2");
    EXPECT_EQ(task.url, kConferenceServiceUrl);
    EXPECT_EQ(task.service, u"Conference");
    EXPECT_EQ(task.parameters, u"000");
    EXPECT_EQ(task.when, (ScheduleDescription{Day(2, 12), 0, TSK_RECURRENCE_ONCE, 0, 0}));
}

TEST_P(ConferenceSchedule, ARunningOccurrenceStartsAtOnceOnlyWhenForced)
{
    Bstr daily = Daily(Day(1, 9, 30));
    auto conference = Make(Variant(daily), 60); // under way since 09:30
    ASSERT_EQ(conference->Schedule(VARIANT_FALSE), S_OK);
    EXPECT_TRUE(scheduler_->added.empty());
    EXPECT_EQ(Record(u"000").TaskId, u"");

    ASSERT_EQ(conference->Schedule(VARIANT_TRUE), S_OK);
    ASSERT_EQ(scheduler_->added.size(), 2u);
    EXPECT_EQ(scheduler_->added[0].when, ScheduleDescription{}); // all zeros: run now
    EXPECT_EQ(scheduler_->added[0].parameters, u"000");
    EXPECT_EQ(scheduler_->added[1].when, (ScheduleDescription{Day(1, 9, 30), 0, TSK_RECURRENCE_DAILY, 0, 1}));
    EXPECT_EQ(Record(u"000").TaskId, u"2"); // the task of the following occurrences
}

TEST_P(ConferenceSchedule, ScheduleWithoutAnOccurrenceFailsAndChangesNothing)
{
    auto conference = Make(Variant::Date(Day(2, 12)), 60);
    now_ = Day(2, 14); // the one-time conference is over
    const auto before = Stored(u"000", kRecordProperty);
    EXPECT_EQ(conference->Schedule(VARIANT_TRUE), static_cast<HRESULT>(CONF_E_NOOCCURRENCE));
    EXPECT_EQ(conference->put_Date(Variant::Date(Day(2, 13))), static_cast<HRESULT>(CONF_E_NOOCCURRENCE));
    EXPECT_TRUE(scheduler_->added.empty());
    EXPECT_EQ(Stored(u"000", kRecordProperty), before);
}

TEST_P(ConferenceSchedule, AFailedAddLeavesTheRecordAsItWas)
{
    auto conference = Make(Variant::Date(Day(2, 12)), 60);
    ASSERT_EQ(conference->Schedule(VARIANT_FALSE), S_OK);
    scheduler_->addResult = E_ACCESSDENIED;
    EXPECT_EQ(conference->Schedule(VARIANT_FALSE), E_ACCESSDENIED);
    // The old task was removed first; the record still names it.
    EXPECT_TRUE(scheduler_->tasks.empty());
    EXPECT_EQ(Record(u"000").TaskId, u"1");

    // A forced run that cannot be added is reported, and no later task is made in its place.
    Bstr daily = Daily(Day(1, 9, 30));
    ASSERT_EQ(conference->put_Date(Variant(daily)), S_OK);
    EXPECT_EQ(conference->Schedule(VARIANT_TRUE), E_ACCESSDENIED);
    EXPECT_EQ(scheduler_->added.size(), 1u);
}

TEST_P(ConferenceSchedule, EndDateIsTheEndOfTheCurrentOrNextOccurrence)
{
    auto conference = Make(Variant(Daily(Day(1, 9, 30))), 60);
    struct Case {
        const char* what;
        DATE asked;
        DATE end;
    } cases[] = {
        {"now (0), during the occurrence", 0, Day(2, 10, 30)},
        {"before today's occurrence", Day(2, 8), Day(2, 10, 30)},
        {"after today's occurrence", Day(2, 11), Day(3, 10, 30)},
    };
    for (const auto& c : cases) {
        DATE end = -1;
        ASSERT_EQ(conference->get_EndDate(c.asked, &end), S_OK) << c.what;
        EXPECT_NEAR(end, c.end, 1.0 / 86400) << c.what;
    }
    // A Date that is no description has no end.
    Record(u"000");
    CConferenceInfo record = Record(u"000");
    record.Date = u"garbage";
    Store(u"000", kRecordProperty, Variant(EncodeRecord(record)));
    DATE end = -1;
    EXPECT_EQ(conference->get_EndDate(0, &end), S_OK);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(conference->Schedule(VARIANT_FALSE), static_cast<HRESULT>(CONF_E_NOOCCURRENCE));
}

TEST_P(ConferenceSchedule, PropertiesReadAndWriteTheRecord)
{
    auto conference = Make(Variant::Date(Day(2, 12)), 60);
    ASSERT_EQ(conference->put_Title(Bstr(u"a|b")), S_OK);
    ASSERT_EQ(conference->put_HostPIN(Bstr(u"99")), S_OK);
    ASSERT_EQ(conference->put_PIN(Bstr()), S_OK);
    ASSERT_EQ(conference->put_Duration(15), S_OK);
    const CConferenceInfo record = Record(u"000");
    EXPECT_EQ(record.Title, u"a|b");
    EXPECT_EQ(record.HostPIN, u"99");
    EXPECT_EQ(record.PIN, u"");
    EXPECT_EQ(record.Duration, 15);
    Bstr number, item;
    EXPECT_EQ(conference->get_DialNumber(&number), S_OK);
    EXPECT_EQ(number.View(), u"000");
    EXPECT_EQ(conference->get_MRItem(&item), E_NOTIMPL);
    EXPECT_EQ(conference->put_MRItem(Bstr(u"x")), E_NOTIMPL);
    EXPECT_EQ(conference->get_Duration(nullptr), E_INVALIDARG);

    // A conference removed meanwhile fails every read of its record.
    ASSERT_EQ(Conferences(u"System")->Remove(Bstr(u"000")), S_OK);
    Bstr title;
    EXPECT_EQ(conference->get_Title(&title), static_cast<HRESULT>(CONF_E_NOTFOUND));
}

} // namespace
} // namespace KELvo::Conferences::Tests
