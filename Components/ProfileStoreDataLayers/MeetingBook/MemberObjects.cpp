/*
 * Implements the members of a conference on top of the store functions. Membership is kept twice:
 * as an id in the conference record and as a record under that id, so Add, Remove and Clear change
 * both sides in one batch. The collection makes member objects from an id alone, and each of these
 * reads its record when a property is asked for. A property setter reads the whole record, changes
 * one field and writes it all back. Locks belong to the single object, and exceptions are turned
 * into HRESULTs at ComBoundary.
 */
#include "Components/ProfileStoreDataLayers/MeetingBook/MemberObjects.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/RecordEnum.h"

namespace KELvo::Conferences {

namespace {

// A string argument of a string or a reference to one; false for anything else.
bool StringArgument(const Variant& value, Bstr* text)
{
    // Ignores the reference bit, so script clients that pass a variable by reference are handled
    // like those that pass the string itself.
    if ((value.Type() & ~Platform::VT_BYREF) != Platform::VT_BSTR) return false;
    Variant plain;
    if (Platform::FAILED(value.Dereference(&plain))) return false;
    *text = plain.Str();
    return true;
}

std::int32_t IndexArgument(const Variant& value)
{
    Variant index;
    // Accepts whatever converts to a 32-bit integer; a failed conversion is raised with its own
    // code.
    if (HRESULT hr = Platform::ChangeType(index, value, Platform::VT_I4); Platform::FAILED(hr)) ThrowComError(hr);
    return index.I4();
}

} // namespace

// Reads nothing and does not check that the member exists. A missing record shows up at the first
// property call.
CConferenceMember::CConferenceMember(ServicesRef services, std::u16string number, std::u16string memberId)
    : m_services(std::move(services)), m_number(std::move(number)), m_memberId(std::move(memberId))
{
}

HRESULT CConferenceMember::get_UserID(Bstr* pVal)
{
    // The id is fixed at construction, so neither the store nor the lock is needed.
    if (!pVal) return Platform::E_INVALIDARG;
    *pVal = Bstr(m_memberId);
    return Platform::S_OK;
}

// Serves the text properties. The result is cleared first, so it is empty after a failed read, and
// also with S_OK when the record has no such string.
HRESULT CConferenceMember::GetString(std::int32_t number, Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        const CMemberProperties member = ReadMember(m_services->group.Get(), m_number, m_memberId);
        if (member.HasString(number)) *out = Bstr(member.String(number));
    });
}

// Serves the number properties in the same way; the result is 0 when the read fails.
HRESULT CConferenceMember::GetInt(std::int32_t number, std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = 0;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        *out = ReadMember(m_services->group.Get(), m_number, m_memberId).Int(number);
    });
}

// The store keeps a record as one text, so a single field cannot be written alone. The record is
// read, changed and written back whole, with m_lock held throughout so that two setters called on
// this object cannot lose each other's change.
HRESULT CConferenceMember::PutString(std::int32_t number, const Bstr& value)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        IPropertyGroup* group = m_services->group.Get();
        // Read before any batch is begun: if the member's record is missing, the call fails
        // without touching the store.
        CMemberProperties member = ReadMember(group, m_number, m_memberId);
        member.SetString(number, value.View());
        CBatchGuard batch(group);
        batch.WriteMember(m_number, m_memberId, member);
        batch.Commit();
    });
}

// The same read, change and write-back as PutString, for a number field.
HRESULT CConferenceMember::PutInt(std::int32_t number, std::int32_t value)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        IPropertyGroup* group = m_services->group.Get();
        CMemberProperties member = ReadMember(group, m_number, m_memberId);
        member.SetInt(number, value);
        CBatchGuard batch(group);
        batch.WriteMember(m_number, m_memberId, member);
        batch.Commit();
    });
}

HRESULT CConferenceMember::get_Name(Bstr* pVal) { return GetString(kMemberName, pVal); }
HRESULT CConferenceMember::put_Name(const Bstr& newVal) { return PutString(kMemberName, newVal); }
HRESULT CConferenceMember::get_Email(Bstr* pVal) { return GetString(kMemberEmail, pVal); }
HRESULT CConferenceMember::put_Email(const Bstr& newVal) { return PutString(kMemberEmail, newVal); }
HRESULT CConferenceMember::get_Rights(std::int32_t* pVal) { return GetInt(kMemberRights, pVal); }
HRESULT CConferenceMember::put_Rights(std::int32_t newVal) { return PutInt(kMemberRights, newVal); }
HRESULT CConferenceMember::get_NotificationType(std::int32_t* pVal) { return GetInt(kMemberNotificationType, pVal); }
HRESULT CConferenceMember::put_NotificationType(std::int32_t newVal) { return PutInt(kMemberNotificationType, newVal); }

HRESULT CConferenceMember::get_Type(ConferenceMemberType* pVal)
{
    if (!pVal) return Platform::E_INVALIDARG;
    // Read into an integer of the exact type GetInt writes, then cast. After a failure the caller
    // gets the value 0 together with the error code.
    std::int32_t type = 0;
    HRESULT hr = GetInt(kMemberType, &type);
    *pVal = static_cast<ConferenceMemberType>(type);
    return hr;
}

HRESULT CConferenceMember::put_Type(ConferenceMemberType newVal) { return PutInt(kMemberType, newVal); }

HRESULT CConferenceMember::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IConferenceMember::iid || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

CMemberCollection::CMemberCollection(ServicesRef services, std::u16string number)
    : m_services(std::move(services)), m_number(std::move(number))
{
}

// Makes the object without checking membership; callers pass an id they have just found in the set
// or added to it.
Platform::ComPtr<IConferenceMember> CMemberCollection::NewMember(const std::u16string& memberId) const
{
    return CConferenceMember::Make(m_services, m_number, memberId);
}

HRESULT CMemberCollection::get_Count(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        // Counts the ids in the conference record; the members' own records are not opened.
        std::lock_guard lock(m_lock);
        *pVal = static_cast<std::int32_t>(ReadConference(m_services->group.Get(), m_number).m_Members.Size());
    });
}

HRESULT CMemberCollection::get_Item(const Variant& IndexOrID, IConferenceMember** pVal)
{
    if (!pVal) return Platform::E_INVALIDARG;
    *pVal = nullptr;
    return Platform::ComBoundary([&] {
        // The id is looked up before the lock is taken; only the member object is made under it.
        const CIdSet members = ReadConference(m_services->group.Get(), m_number).m_Members;
        std::u16string id;
        Bstr text;
        // A non-empty string is always an id, so "2" looks for a member named 2 and not for the
        // third one. Anything else, an empty string included, has to convert to an index.
        if (StringArgument(IndexOrID, &text) && !text.Empty()) {
            if (!members.Contains(text.View())) ThrowComError(CONF_E_NOTFOUND);
            id = text.View();
        } else {
            const std::int32_t index = IndexArgument(IndexOrID);
            // Indexes start at 0: with three members 0 to 2 are valid, and 3 or -1 gives
            // CONF_E_NOTFOUND.
            if (index < 0 || static_cast<std::size_t>(index) >= members.Size()) ThrowComError(CONF_E_NOTFOUND);
            // The position follows the order of the id set, which is read anew on each call, so an
            // index may mean another member after an add or a remove.
            id = *std::next(members.Ids().begin(), index);
        }
        std::lock_guard lock(m_lock);
        *pVal = NewMember(id).Detach();
    });
}

HRESULT CMemberCollection::_NewEnum(Platform::IUnknown** ppEnum)
{
    if (!ppEnum) return Platform::E_INVALIDARG;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        const CIdSet members = ReadConference(m_services->group.Get(), m_number).m_Members;
        // A copy of the ids as they are now. Members added or removed later do not change a
        // running enumeration, though a removed one fails when its properties are read.
        auto ids = std::make_shared<const std::vector<std::u16string>>(members.Ids().begin(), members.Ids().end());
        // Captures copies of the services and the number, not this, so the enumerator can outlive
        // the collection.
        auto make = [services = m_services, number = m_number](const std::u16string& id) {
            return Platform::ComPtr<Platform::IDispatch>(CConferenceMember::Make(services, number, id));
        };
        *ppEnum = static_cast<Platform::IEnumVARIANT*>(CRecordEnum::Make(std::move(ids), 0, std::move(make)).Detach());
    });
}

HRESULT CMemberCollection::Add(const Bstr& bstrUserID, const Bstr& Name, const Bstr& Email, ConferenceMemberType Type,
                               std::int32_t Rights, std::int32_t NotifyType, IConferenceMember** ppMember)
{
    // The new member's object is optional; a caller that passes null still gets the member stored.
    if (ppMember) *ppMember = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        IPropertyGroup* group = m_services->group.Get();
        CBatchGuard batch(group);
        // Begun before the read, so that reading the member set and writing it back both fall
        // within the batch.
        batch.Begin();
        CConferenceInfo conference = ReadConference(group, m_number);
        std::u16string id;
        if (!bstrUserID.Empty()) {
            id = bstrUserID.View();
            // Insert reports an id that is already there. The exception then leaves through the
            // guard, which aborts the batch, and the existing member's record stays as it was.
            if (!conference.m_Members.Insert(id)) ThrowComError(CONF_E_MEMBEREXISTS);
        } else {
            // Without a user id the set supplies the id, and the caller learns it from get_UserID
            // of the returned object.
            id = conference.m_Members.NewGuidId();
        }
        CMemberProperties member;
        member.SetString(kMemberName, Name.View());
        member.SetString(kMemberEmail, Email.View());
        member.SetInt(kMemberRights, Rights);
        member.SetInt(kMemberNotificationType, NotifyType);
        member.SetInt(kMemberType, Type);
        // The id and the record go into one commit, so neither is stored without the other.
        batch.WriteConference(m_number, conference);
        batch.WriteMember(m_number, id, member);
        batch.Commit();
        // Done after the commit, so the caller never receives an object for a member whose batch
        // was aborted.
        if (ppMember) *ppMember = NewMember(id).Detach();
    });
}

HRESULT CMemberCollection::Remove(const Bstr& strName)
{
    // Only a null name is refused here; an empty one goes on and is looked up like other ids.
    if (strName.IsNull()) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        IPropertyGroup* group = m_services->group.Get();
        CBatchGuard batch(group);
        batch.Begin();
        CConferenceInfo conference = ReadConference(group, m_number);
        // Membership is decided by the conference record, before anything is erased. An unknown
        // name raises and the guard aborts the batch.
        if (!conference.m_Members.Delete(strName.View()))
            ThrowComErrorDescription(CONF_E_NOTFOUND, "Assertion failed - conf.m_Members.Delete(userId)");
        // An empty name would erase the whole folder; no member is ever stored under it.
        if (!strName.Empty()) batch.Erase(m_number, strName.View());
        batch.WriteConference(m_number, conference);
        batch.Commit();
    });
}

HRESULT CMemberCollection::Clear()
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        IPropertyGroup* group = m_services->group.Get();
        CConferenceInfo conference = ReadConference(group, m_number);
        CBatchGuard batch(group);
        // Erases by the ids just read, so this must come before the set is cleared. The
        // conference's own record lies in the same folder, which is why members are erased one by
        // one.
        for (const auto& id : conference.m_Members.Ids())
            if (!id.empty()) batch.Erase(m_number, id); // an empty name would erase the whole folder
        conference.m_Members.Clear();
        // Written even when there were no members, so the batch is begun here if no erase began
        // it.
        batch.WriteConference(m_number, conference);
        batch.Commit();
    });
}

HRESULT CMemberCollection::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == _IMemberCollection::iid || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Conferences
