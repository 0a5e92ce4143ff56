/*
 * Gives access to one stored conference by its number, without caching any of its fields. Getters
 * read the record and return one field; setters and Schedule pass a function to Update, which
 * reads the record, applies the function and commits the result. Schedule works on the same
 * in-memory record, so the id of a new task is stored by that same write. Both EndDate and
 * Schedule parse the Date text into a description and look for the occurrence that matters at a
 * given time.
 */
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceObject.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Loom/Recurrence/DescriptionText.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/MemberObjects.h"

namespace KELvo::Conferences {

namespace {

// A DATE counts days, so minutes are divided by this: 90 minutes are 0.0625 of a day.
constexpr double kMinutesPerDay = 1440.0;

// Adds a task that starts the conference service for this conference.
Platform::ComPtr<IScheduleItem> AddTask(IScheduledTasks* tasks, std::u16string_view number,
                                        const ScheduleDescription& when)
{
    Platform::ComPtr<IScheduleItem> item;
    HRESULT hr = tasks->Add(Bstr(kConferenceServiceUrl), Bstr(kConferenceServiceName), Bstr(number), when.StartTime,
                            when.EndTime, when.RecurrenceType, when.RecurrenceFlags, when.RecurrencePeriod, Bstr(),
                            item.Put());
    // Raised here so that callers can use the returned item without testing it.
    if (Platform::FAILED(hr)) ThrowStoreFailure(hr);
    return item;
}

} // namespace

CConference::CConference(ServicesRef services, std::u16string number)
    : m_services(std::move(services)), m_number(std::move(number))
{
}

HRESULT CConference::get_DialNumber(Bstr* pVal)
{
    if (!pVal) return Platform::E_INVALIDARG;
    *pVal = Bstr(m_number);
    return Platform::S_OK;
}

// Takes a pointer to member, so one body serves the text properties. Duration is an integer and
// needs its own getter.
HRESULT CConference::GetField(Field field, Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        *out = Bstr(ReadConference(m_services->group.Get(), m_number).*field);
    });
}

// Does not take m_lock: the setters that need it already hold it, and locking a std::mutex twice
// on one thread is undefined. An exception from change leaves before the batch is made, so the
// stored record stays as it was.
HRESULT CConference::Update(const std::function<void(CConferenceInfo&)>& change)
{
    return Platform::ComBoundary([&] {
        IPropertyGroup* group = m_services->group.Get();
        CConferenceInfo conference = ReadConference(group, m_number);
        change(conference);
        CBatchGuard batch(group);
        batch.WriteConference(m_number, conference);
        batch.Commit();
    });
}

HRESULT CConference::get_Title(Bstr* pVal) { return GetField(&CConferenceInfo::Title, pVal); }
HRESULT CConference::get_Date(Bstr* pVal) { return GetField(&CConferenceInfo::Date, pVal); }
HRESULT CConference::get_PIN(Bstr* pVal) { return GetField(&CConferenceInfo::PIN, pVal); }
HRESULT CConference::get_HostPIN(Bstr* pVal) { return GetField(&CConferenceInfo::HostPIN, pVal); }

HRESULT CConference::put_Title(const Bstr& newVal)
{
    std::lock_guard lock(m_lock);
    return Update([&](CConferenceInfo& c) { c.Title = newVal.View(); });
}

HRESULT CConference::put_PIN(const Bstr& newVal)
{
    std::lock_guard lock(m_lock);
    return Update([&](CConferenceInfo& c) { c.PIN = newVal.View(); });
}

HRESULT CConference::put_HostPIN(const Bstr& newVal)
{
    std::lock_guard lock(m_lock);
    return Update([&](CConferenceInfo& c) { c.HostPIN = newVal.View(); });
}

HRESULT CConference::get_Duration(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        *pVal = ReadConference(m_services->group.Get(), m_number).Duration;
    });
}

HRESULT CConference::put_Duration(std::int32_t newVal)
{
    std::lock_guard lock(m_lock);
    return Update([&](CConferenceInfo& c) { c.Duration = newVal; });
}

// Runs without the object's lock, as reading EndDate does.
HRESULT CConference::put_Date(const Variant& newVal)
{
    // Normalises against the duration stored at this moment, read in the same Update.
    return Update([&](CConferenceInfo& c) { c.Date = NormaliseDate(newVal, c.Duration, *m_services); });
}

HRESULT CConference::get_Members(_IMemberCollection** pVal)
{
    if (!pVal) return Platform::E_INVALIDARG;
    *pVal = nullptr;
    // Needs no lock, as it uses only the constant services and number.
    return Platform::ComBoundary([&] { *pVal = CMemberCollection::Make(m_services, m_number).Detach(); });
}

HRESULT CConference::get_EndDate(Platform::DATE dNow, Platform::DATE* dConfEnd)
{
    if (!dConfEnd) return Platform::E_INVALIDARG;
    *dConfEnd = 0;
    return Platform::ComBoundary([&] {
        const CConferenceInfo conference = ReadConference(m_services->group.Get(), m_number);
        auto set = NewDescriptionSet();
        ScheduleDescription description;
        try {
            description = ReadDescriptionText(Bstr(conference.Date), set.Get());
        } catch (const Platform::ComError&) {
            return; // a Date that is no description has no end
        }
        // A dNow of 0 stands for the present time, so the moment of DATE zero itself cannot be
        // asked for.
        const Platform::DATE t = dNow != 0 ? dNow : m_services->Now();
        const Platform::DATE start =
            OccurrenceSince(description, t, conference.Duration, [this] { return m_services->Now(); });
        // Without an occurrence the result stays 0 and the call still succeeds. A start of 45000.5
        // (noon) with a duration of 90 gives 45000.5625, which is 13:30.
        if (start != 0) *dConfEnd = start + conference.Duration / kMinutesPerDay;
    });
}

void CConference::ScheduleRecord(CConferenceInfo& conference, bool forced)
{
    auto set = NewDescriptionSet();
    ScheduleDescription description;
    try {
        description = ReadDescriptionText(Bstr(conference.Date), set.Get());
    } catch (const Platform::ComError&) {
        // Unlike get_EndDate, which reports an unreadable Date as 0, scheduling has to fail, since
        // there is nothing to hand to the scheduler.
        ThrowComError(CONF_E_NOOCCURRENCE);
    }
    const LocalTimeSource clock = [this] { return m_services->Now(); };
    const Platform::DATE now = m_services->Now();
    // Passes one minute less than the stored duration, 59 for 60, where get_EndDate passes the
    // full value.
    Platform::DATE next = OccurrenceSince(description, now, conference.Duration - 1.0, clock);
    if (next == 0) ThrowComError(CONF_E_NOOCCURRENCE);

    IScheduledTasks* tasks = m_services->tasks.Get();
    // A start at or before now means the occurrence has begun. Only a forced call starts it;
    // otherwise neither branch runs and TaskId keeps its value.
    if (now >= next && forced) {
        // The occurrence under way runs at once: a description of all zeros is due now.
        AddTask(tasks, m_number, ScheduleDescription{});
        // Continues the search from the end of the occurrence just started, so that it is not
        // picked again. For one from 10:00 to 11:00, forced at 10:30, the search begins at 11:00.
        // If nothing follows, next is not later than now and no further task is added.
        next = NextOccurrence(description, next + conference.Duration / kMinutesPerDay, clock);
    }
    if (now < next) {
        // The previous task goes first, so that scheduling twice does not leave two tasks for one
        // conference. The result of Remove is ignored on purpose.
        if (!conference.TaskId.empty()) {
            Variant old{Bstr(conference.TaskId)};
            tasks->Remove(&old); // the old task may have run and gone already
        }
        Platform::ComPtr<IScheduleItem> item = AddTask(tasks, m_number, description);
        Bstr id;
        if (HRESULT hr = item->get_id(&id); Platform::FAILED(hr)) ThrowStoreFailure(hr);
        // Only this task's id is kept, not that of the immediate one; it is what a later Schedule,
        // or the removal of the conference, uses to cancel it.
        conference.TaskId = id.View();
    }
}

HRESULT CConference::Schedule(Platform::VARIANT_BOOL bForceScheduleRightNow)
{
    std::lock_guard lock(m_lock);
    // VARIANT_TRUE is -1, so a caller passing 1 gets an unforced schedule.
    return Update([&](CConferenceInfo& c) { ScheduleRecord(c, bForceScheduleRightNow == Platform::VARIANT_TRUE); });
}

HRESULT CConference::get_MRItem(Bstr*) { return Platform::E_NOTIMPL; }
HRESULT CConference::put_MRItem(const Bstr&) { return Platform::E_NOTIMPL; }

HRESULT CConference::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    // S_FALSE is a success code, so callers must compare with S_OK.
    return riid == IConference::iid || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Conferences
