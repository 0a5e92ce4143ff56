// The conference store's operations on the property group "Conferences": reading and
// writing the records of ConferenceRecords.h where they live, the batch that makes each
// changing operation all or nothing, and the dates of a conference.
//
//   folder "ConferenceSet", property "Properties"   the conference set
//   folder <number>,        property "Properties"   the conference record
//   folder <number>,        property <member id>    that member's record
//
// Every value is a string holding the record's archive text; a value of another type counts
// as absent (CONF_E_NOTFOUND). Failures of the property store pass through with their error
// information. Everything here raises ComError.
#pragma once
#include "Components/Loom/Loom.h"
#include "Components/Loom/Recurrence/NextOccurrence.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceRecords.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/KELvoConference.h"
#include "Platform/PropertySet/PropertySet.h"

#include <memory>

namespace KELvo::Conferences {

using Platform::ComPtr;
using Platform::HRESULT;

inline constexpr char16_t kConferencesGroup[] = u"Conferences";
inline constexpr char16_t kConferenceSetFolder[] = u"ConferenceSet";
inline constexpr char16_t kRecordProperty[] = u"Properties";
inline constexpr char16_t kSystemUser[] = u"System";

// What the objects of one manager share: the group, the task scheduler and where the
// current local time comes from (the machine's clock unless a test gives its own).
struct ConferenceServices {
    ComPtr<IPropertyGroup> group;
    ComPtr<IScheduledTasks> tasks;
    LocalTimeSource now;

    Platform::DATE Now() const;
};
using ServicesRef = std::shared_ptr<const ConferenceServices>;

// Reading; no read begins a batch.
// The text of a string value; CONF_E_NOTFOUND for any other type.
Bstr ReadText(IPropertyGroup* group, std::u16string_view folder, std::u16string_view name);
// The membership test: S_OK for a string value, S_FALSE for another type, the store's
// failure otherwise. Raises nothing.
HRESULT TestString(IPropertyGroup* group, std::u16string_view folder, std::u16string_view name) noexcept;
CConferenceInfo ReadConference(IPropertyGroup* group, std::u16string_view number);
CIdSet ReadConferenceSet(IPropertyGroup* group);
// A set that cannot be read counts as empty (adding, counting, listing).
CIdSet ReadConferenceSetOrEmpty(IPropertyGroup* group);
CMemberProperties ReadMember(IPropertyGroup* group, std::u16string_view number, std::u16string_view memberId);

// One operation's writes in one batch of the group: begun at the first write or erase (or
// by Begin), committed by Commit; an operation that leaves before Commit aborts it, so a
// failed operation changes nothing in the store.
class CBatchGuard {
public:
    explicit CBatchGuard(IPropertyGroup* group) : m_group(group) {}
    ~CBatchGuard();
    CBatchGuard(const CBatchGuard&) = delete;
    CBatchGuard& operator=(const CBatchGuard&) = delete;

    void Begin();
    void WriteText(std::u16string_view folder, std::u16string_view name, const Bstr& text);
    // An empty name erases the whole folder.
    void Erase(std::u16string_view folder, std::u16string_view name);
    void WriteConference(std::u16string_view number, const CConferenceInfo& info);
    void WriteConferenceSet(const CIdSet& set);
    void WriteMember(std::u16string_view number, std::u16string_view memberId, const CMemberProperties& member);
    // Nothing to do when nothing was begun.
    void Commit();

private:
    IPropertyGroup* m_group;
    bool m_begun = false;
    bool m_committed = false;
};

// A fresh name-value text object, which keeps one schedule description as text.
ComPtr<Platform::PropertySet::IPersistentPropertySet> NewDescriptionSet();
// The description a Date text holds; the set's failures are raised.
ScheduleDescription ReadDescription(std::u16string_view text);

// The first occurrence that starts no earlier than `minutes` before t, or 0.
Platform::DATE OccurrenceSince(const ScheduleDescription& description, Platform::DATE t, double minutes,
                               const LocalTimeSource& now);

// The Date text a conference lasting `duration` minutes takes for the value given: a
// description text as it is, anything else converted to a DATE and made a one-time
// schedule. CONF_E_NOOCCURRENCE unless some occurrence starts no earlier than
// duration - 1 minutes before now.
std::u16string NormaliseDate(const Variant& date, std::int32_t duration, const ConferenceServices& services);

// Raises the failure of a call on the property store or the task scheduler, with the error
// information the callee left, so its description reaches the client unchanged.
[[noreturn]] void ThrowStoreFailure(HRESULT hr);

} // namespace KELvo::Conferences
