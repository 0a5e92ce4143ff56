// The campaign settings: the stored texts (golden files written by hand from the settings'
// table) read back and written again, the settings object's loading and ApplyChanges on
// live queues, its schedule members over the activation time, and the same text read by
// the distributor's other clients through the one parser.
#include "Components/Acd/Outbound/CampaignPlanner/tests/CampaignPlannerFixture.h"
#include "Platform/PropertySet/PropertySetText.h"

#include <fstream>
#include <sstream>

namespace KELvo::Outbound::Planner::Tests {
namespace {

namespace PS = Platform::PropertySet;

// Reads a whole golden file from the test data directory and drops the line breaks at its end, so
// the newline an editor leaves there does not count as a difference. A file that cannot be opened
// gives an empty string, which then fails the comparison with the formatted text.
std::string Golden(const char* name)
{
    std::ifstream in(std::string(KELVO_CAMPAIGN_TEST_DATA) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Records what is asked of it; nothing is stored.
class CActivationStandIn final
    : public Platform::ComObject<CActivationStandIn, Platform::DispatchImpl<IActivationTime>> {
public:
    // Calls are counted rather than flagged, so a case can tell a schedule repeated by a second
    // ApplyChanges from one made once.
    int changes = 0, clears = 0;
    HRESULT Change() override { return ++changes, S_OK; }
    HRESULT Clear() override { return ++clears, S_OK; }
    // A DATE counts days, so the next start is one day after the base and the next end, below, two
    // days after it.
    HRESULT GetNextStartTime(Platform::DATE base, Platform::DATE* out) override { return *out = base + 1, S_OK; }
    HRESULT GetNextEndTime(Platform::DATE base, Platform::DATE* out) override { return *out = base + 2, S_OK; }
    HRESULT IsInActivationPeriod(Platform::DATE, Platform::VARIANT_BOOL* out) override
    {
        return *out = Platform::VARIANT_TRUE, S_OK;
    }
    // The settings object hands this value on as a plain number, and MembersOfTheRecord expects it
    // there as 6.
    HRESULT get_RecurrenceType(ActivationTimeRecurrenceType* out) override { return *out = AT_RECURRENCE_YEARLYDOW, S_OK; }
    HRESULT put_RecurrenceType(ActivationTimeRecurrenceType) override { return Platform::E_NOTIMPL; }
    // The fraction is a part of a day, so .25 is six in the morning. It has an exact binary form,
    // which lets the case compare the DATE with plain equality.
    HRESULT get_StartTime(Platform::DATE* out) override { return *out = 45000.25, S_OK; }
    HRESULT put_StartTime(Platform::DATE) override { return Platform::E_NOTIMPL; }
    // The members from here on that answer E_NOTIMPL are not needed by these cases. Code that
    // begins to call one gets a failure instead of an invented value.
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT put_EndTime(Platform::DATE) override { return Platform::E_NOTIMPL; }
    HRESULT get_RecurrenceFlags(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_RecurrenceFlags(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_RecurrencePeriod(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_RecurrencePeriod(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT put_NextActivationTime(Platform::DATE) override { return Platform::E_NOTIMPL; }
    HRESULT get_NextActivationTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsEmpty(Platform::VARIANT_BOOL* out) override { return *out = Platform::VARIANT_FALSE, S_OK; }
};

class CampaignSettingsTest : public CampaignPlannerTest {
protected:
    // The identifier serves as the name too. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value, so after a failed creation the caller may get a null
    // queue.
    ComPtr<IACDQueue> NewQueue(const char16_t* id, ACDQueueType type)
    {
        ComPtr<IACDQueue> queue;
        EXPECT_EQ(admin->CreateQueue(Bstr(id), Bstr(id), queue.Put()), S_OK);
        if (queue) EXPECT_EQ(queue->put_QueueType(type), S_OK);
        return queue;
    }
    // Writes the raw text straight to the queue's property, past the settings object, so a case
    // can store what that object would not write itself, such as a lone name or a value of the
    // wrong type. A failed ASSERT leaves only this helper; the calling case goes on.
    static void Store(IACDQueue* queue, const std::string& text)
    {
        const Variant value = Variant::FromUtf8(text);
        ASSERT_EQ(queue->put_Property(Bstr(u"CampaignProperties"), &value), S_OK);
    }
    // The text as the queue holds it now. A property that is not a string reads as an empty text.
    static std::string Stored(IACDQueue* queue)
    {
        Variant value;
        EXPECT_EQ(queue->get_Property(Bstr(u"CampaignProperties"), &value), S_OK);
        return value.Type() == Platform::VT_BSTR ? value.Str().Utf8() : "";
    }
    // Makes a new settings object over the queue on each call. The object loads the stored text
    // while it is made, so calling this again after ApplyChanges shows what really reached the
    // queue, and a bad text throws from here.
    ComPtr<COutboundCampaignProperties> Settings(IACDQueue* queue, ComPtr<IActivationTime> activation = {})
    {
        COutboundCampaignProperties::Binding b;
        b.queue = ComPtr<IACDQueue>(queue);
        b.connection = connection;
        b.activation = std::move(activation);
        return COutboundCampaignProperties::Make(std::move(b), false);
    }
    static OCM_DialingMode Mode(ZEZOutboundCampaignProperties* p)
    {
        // Starts from a mode that no caller expects, so a getter that leaves its output alone
        // cannot pass unnoticed.
        OCM_DialingMode mode = OCM_DM_AUTOMATIC;
        EXPECT_EQ(p->get_DialingMode(&mode), S_OK);
        return mode;
    }
};

// Takes the text through parser and formatter in both directions: defaults to text, text to record
// to the same text, and then the same text by way of a live queue's property. The golden files fix
// the order and spelling of the names as well as the values.
TEST_P(CampaignSettingsTest, StoredTextsReadBackAndAreWrittenAsTheyAre)
{
    // The defaults are written name by name in their order.
    EXPECT_EQ(FormatCampaignSettings(CCampaignSettings()).Utf8(), Golden("campaign-settings-defaults.txt"));

    CCampaignSettings s;
    ParseCampaignSettings(Bstr::FromUtf8(Golden("campaign-settings-preview.txt")), s, AbsentName::ReadsEmpty);
    EXPECT_EQ(s.initialPriority, 40);
    EXPECT_EQ(s.connectedPriority, 70);
    // One row for each attempt result, indexed by its number, in the order attempts, daily
    // attempts, first-day attempts, redial timeout, priority decrement. Row 0 thus means 4
    // attempts, 1 a day, 2 on the first day, a timeout of 300 and a decrement of 1.
    const std::int32_t rules[6][5] = {{4, 1, 2, 300, 1}, {5, 2, 1, 120, 2}, {6, 0, 0, 60, 0},
                                      {2, 0, 0, 0, 3},   {7, 3, 3, 900, 4}, {8, 1, 1, 30, 5}};
    for (std::size_t r = 0; r < 6; ++r) {
        const CRedialRule& rule = s.redial[r];
        // Compared as whole vectors, so a failure prints all five numbers of the rule, and the
        // message names the result.
        EXPECT_EQ((std::vector<std::int32_t>{rule.attempts, rule.dailyAttempts, rule.firstDayAttempts, rule.redialTimeout,
                                             rule.priorityDecrement}),
                  std::vector<std::int32_t>(rules[r], rules[r] + 5))
            << "result " << r;
    }
    EXPECT_EQ(s.previewTimeout, 45);
    EXPECT_EQ(s.prefix.Utf8(), "9");
    EXPECT_EQ(s.callerIdName.Utf8(), "Sales & Service");
    EXPECT_EQ(s.noAnswerTimeout, 25);
    EXPECT_EQ(s.dialingMode, OCM_DM_PREVIEW);
    EXPECT_TRUE(s.playCallProgressTone);
    EXPECT_EQ(s.predictiveIntensity, 80);
    EXPECT_EQ(s.maxAbandonedRate, 30);
    EXPECT_EQ(s.maxAgentAnswerWaitTime, 12);
    EXPECT_TRUE(s.multiDial);
    EXPECT_EQ(s.doNotCall.size(), 2u);
    // The full round trip also covers what the single checks leave out, such as the identifiers in
    // the do-not-call set, of which only the number is checked above.
    EXPECT_EQ(FormatCampaignSettings(s).Utf8(), Golden("campaign-settings-preview.txt"));

    // The outbound session handler and the agent state monitor read the same text through
    // the same parser; only the queue's scenario takes the application's place.
    auto queue = NewQueue(u"Reading", ACDQueueType_Outbound);
    Store(queue.Get(), Golden("campaign-settings-preview.txt"));
    CCampaignSettings read;
    ASSERT_TRUE(ReadCampaignSettings(queue.Get(), read));
    EXPECT_EQ(FormatCampaignSettings(read).Utf8(), Golden("campaign-settings-preview.txt"));

    // A name the text lacks reads as empty for the settings object, the rules keep theirs.
    CCampaignSettings sparse;
    // Only CallerID is present. The initial priority and the answer wait therefore become 0, while
    // the error rule still has the 10 attempts the record was constructed with.
    ParseCampaignSettings(Bstr(PS::SaveText({PS::Property(u"CallerID", Variant(Bstr(u"7")))})), sparse,
                          AbsentName::ReadsEmpty);
    EXPECT_EQ(sparse.initialPriority, 0);
    EXPECT_EQ(sparse.maxAgentAnswerWaitTime, 0);
    EXPECT_EQ(sparse.redial[kError].attempts, 10);
}

// Shows that the mode an object reports depends on the type of its queue as well as on the stored
// text. The same predictive text goes to the connection's defaults, to an Outbound queue and to a
// personal queue, and each time loads as progressive.
TEST_P(CampaignSettingsTest, LoadingAndApplyingFollowTheQueue)
{
    const std::string predictive =
        Bstr(PS::SaveText({PS::Property(u"DialingMode", Variant(std::int32_t(OCM_DM_PREDICTIVE)))})).Utf8();

    // Default settings never hold predictive dialling and have no schedule.
    const Variant defaults = Variant::FromUtf8(predictive);
    // The defaults are a property of the connection, under the same name that a queue uses for its
    // own settings.
    ASSERT_EQ(connection->put_Property(Bstr(u"CampaignProperties"), &defaults), S_OK);
    ComPtr<ZEZOutboundCampaignProperties> global;
    ASSERT_EQ(planner->get_DefaultCampaignProperties(global.Put()), S_OK);
    EXPECT_EQ(Mode(global.Get()), OCM_DM_PROGRESSIVE);
    Platform::DATE date = 0;
    // There is no activation time behind the defaults, so the schedule members answer E_NOTIMPL
    // for reading and for writing alike.
    EXPECT_EQ(global->get_StartTime(&date), Platform::E_NOTIMPL);
    EXPECT_EQ(global->put_IsScheduled(Platform::VARIANT_TRUE), Platform::E_NOTIMPL);

    // Predictive on an Outbound queue loads as progressive; chosen again, it makes the
    // queue predictive.
    auto outbound = NewQueue(u"Outbound", ACDQueueType_Outbound);
    Store(outbound.Get(), predictive);
    auto settings = Settings(outbound.Get());
    EXPECT_EQ(Mode(settings.Get()), OCM_DM_PROGRESSIVE);
    ASSERT_EQ(settings->put_DialingMode(OCM_DM_PREDICTIVE), S_OK);
    // The order matters: the mode is only in the object until ApplyChanges, which also changes the
    // queue's type. After that the type agrees with the text, and a newly made object keeps
    // predictive.
    ASSERT_EQ(settings->ApplyChanges(), S_OK);
    ACDQueueType type = ACDQueueType_Inbound;
    ASSERT_EQ(outbound->get_QueueType(&type), S_OK);
    EXPECT_EQ(type, ACDQueueType_OutboundPredictive);
    EXPECT_EQ(Mode(Settings(outbound.Get()).Get()), OCM_DM_PREDICTIVE);

    // A personal queue loads predictive as progressive; chosen again, ApplyChanges resets
    // it and writes the text, and the queue keeps its type.
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(admin->CreateAgent2(Bstr(u"ann"), Bstr(u"Ann"), Bstr(u"AnnPersonal"), ann.Put()), S_OK);
    ComPtr<IACDQueue> personal;
    ASSERT_EQ(ann->get_PersonalQueue(personal.Put()), S_OK);
    Store(personal.Get(), predictive);
    auto mine = Settings(personal.Get());
    EXPECT_EQ(Mode(mine.Get()), OCM_DM_PROGRESSIVE);
    ASSERT_EQ(mine->put_DialingMode(OCM_DM_PREDICTIVE), S_OK);
    // Here ApplyChanges succeeds although the mode cannot be kept: the object itself goes back to
    // progressive, and so does the text it writes.
    ASSERT_EQ(mine->ApplyChanges(), S_OK);
    EXPECT_EQ(Mode(mine.Get()), OCM_DM_PROGRESSIVE);
    CCampaignSettings written;
    // The stored text had held DialingMode alone, so the record was loaded with an initial
    // priority of 0, and reading the written text back gives 0 again.
    ParseCampaignSettings(Bstr::FromUtf8(Stored(personal.Get())), written, AbsentName::ReadsEmpty);
    EXPECT_EQ(written.dialingMode, OCM_DM_PROGRESSIVE);
    EXPECT_EQ(written.initialPriority, 0) << "the loaded record is written, not the defaults";
    ASSERT_EQ(personal->get_QueueType(&type), S_OK);
    EXPECT_EQ(type, ACDQueueType_Personal);

    // A value of the wrong type fails the creation of the object.
    Store(outbound.Get(), Bstr(PS::SaveText({PS::Property(u"InitialPriority", Variant(Bstr(u"high")))})).Utf8());
    // The text is parsed while the object is made, so the error arrives as an exception from the
    // creation and not as a result of some later getter.
    EXPECT_THROW(Settings(outbound.Get()), Platform::ComError);
}

// One settings object is taken through its members in turn, each step building on the state the
// last one left: schedule, tone, redial rules, then the do-not-call lists, which are applied and
// read by a second object.
TEST_P(CampaignSettingsTest, MembersOfTheRecord)
{
    auto queue = NewQueue(u"Members", ACDQueueType_Outbound);
    auto activation = CActivationStandIn::Make();
    // An older text: the preview flag without a mode, a schedule asked for.
    const std::string older = Bstr(PS::SaveText({PS::Property(u"PreviewModeEnabled", Variant(true)),
                                                 PS::Property(u"IsScheduled", Variant(true))}))
                                  .Utf8();
    Store(queue.Get(), older);
    auto s = Settings(queue.Get(), ComPtr<IActivationTime>(activation.Get()));
    // With no DialingMode in the text, the older preview flag decides the mode.
    EXPECT_EQ(Mode(s.Get()), OCM_DM_PREVIEW);
    ASSERT_EQ(s->ApplyChanges(), S_OK);
    ASSERT_EQ(s->ApplyChanges(), S_OK);
    EXPECT_EQ(activation->changes, 2) << "every ApplyChanges repeats the schedule";
    EXPECT_EQ(Stored(queue.Get()), older) << "nothing had changed: nothing written";
    Platform::DATE start = 0;
    ASSERT_EQ(s->get_StartTime(&start), S_OK);
    EXPECT_EQ(start, 45000.25);
    std::int32_t recurrence = 0;
    ASSERT_EQ(s->get_RecurrenceType(&recurrence), S_OK);
    EXPECT_EQ(recurrence, 6);

    // The call-progress tone is heard only in progressive and preview dialling.
    const struct {
        OCM_DialingMode mode;
        Platform::VARIANT_BOOL tone;
    } tones[] = {{OCM_DM_PROGRESSIVE, Platform::VARIANT_TRUE},
                 {OCM_DM_PREVIEW, Platform::VARIANT_TRUE},
                 {OCM_DM_PREDICTIVE, Platform::VARIANT_FALSE},
                 {OCM_DM_AUTOMATIC, Platform::VARIANT_FALSE}};
    // The flag is set once, before the loop, so each answer below differs only through the mode:
    // the getter combines the two.
    ASSERT_EQ(s->put_PlayCallProgressTone(Platform::VARIANT_TRUE), S_OK);
    for (const auto& t : tones) {
        ASSERT_EQ(s->put_DialingMode(t.mode), S_OK);
        // 2 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an output left unwritten fails
        // for every row.
        Platform::VARIANT_BOOL tone = 2;
        ASSERT_EQ(s->get_PlayCallProgressTone(&tone), S_OK);
        EXPECT_EQ(tone, t.tone) << t.mode;
    }

    // The rules of a result, 0 to 5 only.
    std::int32_t value = 0;
    // 6 and -1 are the nearest values outside the range at either end. Both setter and getter
    // refuse them before any rule is touched.
    EXPECT_EQ(s->SetMaxAttemptsCount(static_cast<DialingAttemptResult>(6), 1), Platform::E_FAIL);
    EXPECT_EQ(Outbound::Tests::Description(), "Assertion failed - result <=OCM_ATTEMPT_RESULT_LAST");
    EXPECT_EQ(s->GetRedialTimeout(static_cast<DialingAttemptResult>(-1), &value), Platform::E_FAIL);
    ASSERT_EQ(s->GetMaxAttemptsCount(OCM_ATTEMPT_RESULT_ERROR, &value), S_OK);
    EXPECT_EQ(value, 10);
    // The named member and the call by result reach the same rule, so a value put through one is
    // read through the other.
    ASSERT_EQ(s->put_BusyAttempts(4), S_OK);
    ASSERT_EQ(s->GetMaxAttemptsCount(OCM_ATTEMPT_RESULT_BUSY, &value), S_OK);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(s->get_InitialPriority(nullptr), Platform::E_INVALIDARG);

    // One list added twice is one identifier; a list the manager no longer has is left out
    // of the lists but stays stored.
    auto first = AddList(u"{11111111-2222-3333-4444-555555555555}", u"5550001");
    auto second = AddList(u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", u"5550002");
    ASSERT_EQ(s->AddDNCList(first.Get()), S_OK);
    ASSERT_EQ(s->AddDNCList(first.Get()), S_OK);
    ASSERT_EQ(s->AddDNCList(second.Get()), S_OK);
    EXPECT_EQ(s->AddDNCList(nullptr), Platform::E_INVALIDARG);
    // The lists must be applied before the second one is deleted, because the object made below
    // learns of them only from the queue's text.
    ASSERT_EQ(s->ApplyChanges(), S_OK);
    ASSERT_EQ(second->Delete(), S_OK);
    auto again = Settings(queue.Get());
    Variant found;
    ASSERT_EQ(again->get_dncLists(&found), S_OK);
    ASSERT_EQ(Elements(found).size(), 1u);
    EXPECT_EQ(again->Settings().doNotCall.size(), 2u);
    // The removal shows in the object's record at once, without ApplyChanges. The identifier that
    // remains is that of the deleted list.
    ASSERT_EQ(again->RemoveDNCList(first.Get()), S_OK);
    EXPECT_EQ(again->Settings().doNotCall.size(), 1u);
}

// A TEST_P case runs only when its suite is instantiated; this does it for both database backends.
KELVO_ACD_ON_BOTH_BACKENDS(CampaignSettingsTest);

} // namespace
} // namespace KELvo::Outbound::Planner::Tests
