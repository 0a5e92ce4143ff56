/*
 * Reads and writes conference records as text values of one property group, and works out
 * conference dates. The record readers go through ReadText and decode its text. The record writers
 * of CBatchGuard encode and go through WriteText, which begins the batch if none is open. A caller
 * does its writes on one guard and ends with Commit; leaving earlier, by an exception too, rolls
 * them back in the destructor. Dates pass as description text through a name-value set that is
 * made new for each conversion.
 */
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceStore.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Loom/Recurrence/DescriptionText.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/PropertySet/PropertySet.h"

namespace KELvo::Conferences {

namespace {

// A DATE counts days, so minutes are divided by this before they are subtracted: 90 minutes is
// 0.0625.
constexpr double kMinutesPerDay = 1440.0;

// The text of a value read back: a string, or a reference to one.
bool StringOf(const Variant& value, Bstr* text)
{
    // With the reference bit masked out, a plain string and a reference to one both pass; a number
    // or an empty variant is refused here.
    if ((value.Type() & ~Platform::VT_BYREF) != Platform::VT_BSTR) return false;
    Variant plain;
    if (Platform::FAILED(value.Dereference(&plain))) return false;
    // The text is optional, so TestString can ask about the type alone.
    if (text) *text = plain.Str();
    return true;
}

HRESULT Read(IPropertyGroup* group, std::u16string_view folder, std::u16string_view name, Variant* value) noexcept
{
    return group->GetPropertyValue(RM_READ, Bstr(folder), Bstr(name), value);
}

} // namespace

// An empty time source means the machine's local clock.
Platform::DATE ConferenceServices::Now() const { return now ? now() : Platform::CurrentLocalDate(); }

void ThrowStoreFailure(HRESULT hr) { ThrowComErrorInfo(hr); }

Bstr ReadText(IPropertyGroup* group, std::u16string_view folder, std::u16string_view name)
{
    Variant value;
    if (HRESULT hr = Read(group, folder, name, &value); Platform::FAILED(hr)) ThrowStoreFailure(hr);
    Bstr text;
    // The property exists but holds no string. This gives the not-found code, while a failed read
    // above keeps the store's own code.
    if (!StringOf(value, &text)) ThrowComError(CONF_E_NOTFOUND);
    return text;
}

HRESULT TestString(IPropertyGroup* group, std::u16string_view folder, std::u16string_view name) noexcept
{
    Variant value;
    if (HRESULT hr = Read(group, folder, name, &value); Platform::FAILED(hr)) return hr;
    // Reports by code instead of raising, so a caller can tell a value of the wrong type (S_FALSE)
    // from a failed read.
    return StringOf(value, nullptr) ? Platform::S_OK : Platform::S_FALSE;
}

CConferenceInfo ReadConference(IPropertyGroup* group, std::u16string_view number)
{
    return DecodeRecord<CConferenceInfo>(ReadText(group, number, kRecordProperty).View());
}

CIdSet ReadConferenceSet(IPropertyGroup* group)
{
    return DecodeRecord<CIdSet>(ReadText(group, kConferenceSetFolder, kRecordProperty).View());
}

CIdSet ReadConferenceSetOrEmpty(IPropertyGroup* group)
{
    try {
        return ReadConferenceSet(group);
    } catch (const Platform::ComError&) {
        // Catches ComError of whatever code, so a failing store looks like an empty set here too.
        // A caller that must tell the two apart uses ReadConferenceSet.
        return {};
    }
}

CMemberProperties ReadMember(IPropertyGroup* group, std::u16string_view number, std::u16string_view memberId)
{
    return DecodeRecord<CMemberProperties>(ReadText(group, number, memberId).View());
}

CBatchGuard::~CBatchGuard()
{
    // Aborts only a batch that was begun and not committed. An unused guard makes no call on the
    // group.
    if (m_begun && !m_committed) m_group->AbortBatch();
}

void CBatchGuard::Begin()
{
    // Repeated calls are harmless, which lets each write call Begin without asking whether it is
    // the first.
    if (m_begun) return;
    if (HRESULT hr = m_group->BeginBatch(); Platform::FAILED(hr)) ThrowStoreFailure(hr);
    // Set only after BeginBatch succeeded, so the destructor does not abort a batch that never
    // opened.
    m_begun = true;
}

void CBatchGuard::WriteText(std::u16string_view folder, std::u16string_view name, const Bstr& text)
{
    Begin();
    if (HRESULT hr = m_group->PutPropertyValue(Bstr(folder), Bstr(name), Variant(text)); Platform::FAILED(hr))
        ThrowStoreFailure(hr);
}

void CBatchGuard::Erase(std::u16string_view folder, std::u16string_view name)
{
    // An erase opens the batch as a write does, so erases and writes on one guard are committed or
    // aborted together.
    Begin();
    if (HRESULT hr = m_group->EraseProperty(Bstr(folder), Bstr(name)); Platform::FAILED(hr)) ThrowStoreFailure(hr);
}

void CBatchGuard::WriteConference(std::u16string_view number, const CConferenceInfo& info)
{
    WriteText(number, kRecordProperty, EncodeRecord(info));
}

void CBatchGuard::WriteConferenceSet(const CIdSet& set)
{
    WriteText(kConferenceSetFolder, kRecordProperty, EncodeRecord(set));
}

void CBatchGuard::WriteMember(std::u16string_view number, std::u16string_view memberId, const CMemberProperties& member)
{
    WriteText(number, memberId, EncodeRecord(member));
}

void CBatchGuard::Commit()
{
    // A second Commit does nothing. The guard serves one batch: m_begun stays set, so Begin would
    // not open another after the commit.
    if (!m_begun || m_committed) return;
    // A failed commit leaves the batch open; the destructor aborts it.
    if (HRESULT hr = m_group->EndBatch(); Platform::FAILED(hr)) ThrowStoreFailure(hr);
    m_committed = true;
}

ComPtr<Platform::PropertySet::IPersistentPropertySet> NewDescriptionSet()
{
    ComPtr<Platform::PropertySet::IPersistentPropertySet> set;
    HRESULT hr = Platform::CoCreateInstance(Platform::PropertySet::CLSID_PersistentPropertySet, nullptr,
                                            Platform::CLSCTX_INPROC_SERVER,
                                            Platform::PropertySet::IPersistentPropertySet::iid, set.PutVoid());
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    return set;
}

ScheduleDescription ReadDescription(std::u16string_view text)
{
    return ReadDescriptionText(Bstr(text), NewDescriptionSet().Get());
}

Platform::DATE OccurrenceSince(const ScheduleDescription& description, Platform::DATE t, double minutes,
                               const LocalTimeSource& now)
{
    // Moves the start of the search back by the minutes. With t at 45000.5 (noon) and 90 minutes,
    // the search starts at 45000.4375 (10:30).
    return NextOccurrence(description, t - minutes / kMinutesPerDay, now);
}

std::u16string NormaliseDate(const Variant& date, std::int32_t duration, const ConferenceServices& services)
{
    ComPtr<Platform::PropertySet::IPersistentPropertySet> set = NewDescriptionSet();
    ScheduleDescription description;
    std::u16string text;
    Bstr given;
    if (StringOf(date, &given)) {
        // A string is always taken as description text, never as a date to convert. Reading it
        // also checks it, since a failure is raised before the text is returned.
        description = ReadDescriptionText(given, set.Get());
        text = given.View();
    } else {
        Variant start;
        if (HRESULT hr = Platform::ChangeType(start, date, Platform::VT_DATE); Platform::FAILED(hr)) ThrowComError(hr);
        // Only the start time is set; the other fields keep their defaults, and the text is
        // written from that description.
        description.StartTime = start.Dt();
        text = WriteDescriptionText(description, set.Get()).View();
    }
    // Captures services by reference, so this source must not outlive the call.
    const LocalTimeSource now = [&services] { return services.Now(); };
    // Refuses a schedule with nothing left to hold. For a duration of 60 the limit is 59 minutes
    // back: at 10:00 a start at 9:01 passes, while a single start at 9:00 gives 0 and raises the
    // error.
    if (OccurrenceSince(description, services.Now(), duration - 1.0, now) == 0) ThrowComError(CONF_E_NOOCCURRENCE);
    return text;
}

} // namespace KELvo::Conferences
