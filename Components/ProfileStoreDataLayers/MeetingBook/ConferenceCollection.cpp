/*
 * Serves one user's view of the stored conferences. Counting, enumerating and picking by position
 * start from the stored id set and pass it through Visible, so they agree on order and content.
 * Adding and removing hold the conference set lock, open a batch, read the set inside it and
 * commit the changed set together with the records it names. Conference objects are handed out
 * holding only a number and the shared services, so they do not depend on the collection staying
 * alive.
 */
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceCollection.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceObject.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceSetLock.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/RecordEnum.h"

#include <algorithm>

namespace KELvo::Conferences {

namespace {

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    // Folds only the ASCII letters, so the result does not depend on a locale: "SYSTEM" matches
    // "System", while accented letters must match exactly. The size test comes first because
    // std::equal reads as many units from b as a has.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

bool StringArgument(const Variant& value, Bstr* text)
{
    // Masking out VT_BYREF lets a string passed by reference count as a string too, as script
    // clients often pass their variables. Any other type returns false, and get_Item then treats
    // the argument as a position.
    if ((value.Type() & ~Platform::VT_BYREF) != Platform::VT_BSTR) return false;
    Variant plain;
    if (Platform::FAILED(value.Dereference(&plain))) return false;
    *text = plain.Str();
    return true;
}

} // namespace

bool ConferenceUser::IsSystem() const { return EqualsIgnoringCase(id, kSystemUser); }

// m_system is computed from the member m_user, since the parameter has been moved from by then.
// This relies on m_user being declared before m_system in the class, because members are
// initialised in declaration order.
CConferenceCollection::CConferenceCollection(ServicesRef services, ConferenceUser user)
    : m_services(std::move(services)), m_user(std::move(user)), m_system(m_user.IsSystem())
{
}

bool CConferenceCollection::IsMember(std::u16string_view number) const
{
    // A success code other than S_OK means "not a member"; only failure codes are raised, so a
    // broken store is not mistaken for a missing membership.
    HRESULT hr = TestString(m_services->group.Get(), number, m_user.id);
    if (Platform::FAILED(hr)) ThrowStoreFailure(hr);
    return hr == Platform::S_OK;
}

std::vector<std::u16string> CConferenceCollection::Visible(const CIdSet& set) const
{
    std::vector<std::u16string> numbers;
    // The system user skips the store lookup; for anyone else each number costs one test. The set
    // is sorted, so positions follow number order.
    for (const auto& number : set.Ids())
        if (m_system || IsMember(number)) numbers.push_back(number);
    return numbers;
}

HRESULT CConferenceCollection::get_Count(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        *pVal = static_cast<std::int32_t>(Visible(ReadConferenceSetOrEmpty(m_services->group.Get())).size());
    });
}

HRESULT CConferenceCollection::get_Item(const Variant& IndexOrID, IConference** pVal)
{
    if (!pVal) return Platform::E_INVALIDARG;
    *pVal = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        std::u16string number;
        Bstr text;
        // A string is always a conference number, never a position: "001" asks for conference 001,
        // while the integer 1 asks for the second visible one.
        if (StringArgument(IndexOrID, &text)) {
            if (!ReadConferenceSet(m_services->group.Get()).Contains(text.View())) ThrowComError(CONF_E_NOTFOUND);
            number = text.View();
        } else {
            Variant index;
            if (HRESULT hr = Platform::ChangeType(index, IndexOrID, Platform::VT_I4); Platform::FAILED(hr))
                ThrowComError(hr);
            const CIdSet set = ReadConferenceSet(m_services->group.Get());
            // Positions count from 0. This test against the whole set rejects negative and far too
            // large values before the store is asked about each membership; the test after Visible
            // is the exact one. With 000, 001 and 002 stored and the user a member of 000 and 002,
            // index 1 gives 002, while index 2 passes here and fails there.
            if (index.I4() < 0 || static_cast<std::size_t>(index.I4()) >= set.Size()) ThrowComError(CONF_E_NOTFOUND);
            const std::vector<std::u16string> visible = Visible(set);
            if (static_cast<std::size_t>(index.I4()) >= visible.size()) ThrowComError(CONF_E_NOTFOUND);
            number = visible[static_cast<std::size_t>(index.I4())];
        }
        if (!m_system) IsMember(number); // only a failure of the store counts here
        *pVal = CConference::Make(m_services, number).Detach();
    });
}

HRESULT CConferenceCollection::_NewEnum(Platform::IUnknown** ppEnum)
{
    if (!ppEnum) return Platform::E_INVALIDARG;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        auto numbers =
            std::make_shared<const std::vector<std::u16string>>(Visible(ReadConferenceSetOrEmpty(m_services->group.Get())));
        // Captures the services by value rather than this, so the enumerator can outlive the
        // collection. The numbers are a snapshot taken now; a conference object is made only when
        // this function is called for its number.
        auto make = [services = m_services](const std::u16string& number) {
            return Platform::ComPtr<Platform::IDispatch>(CConference::Make(services, number));
        };
        *ppEnum = static_cast<Platform::IEnumVARIANT*>(CRecordEnum::Make(std::move(numbers), 0, std::move(make)).Detach());
    });
}

HRESULT CConferenceCollection::Add(const Variant& pDate, std::int32_t lDuration, const Bstr& Title, const Bstr& PIN,
                                   IConference** ppConference)
{
    if (!ppConference) return Platform::E_INVALIDARG;
    *ppConference = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        IPropertyGroup* group = m_services->group.Get();
        // Declared before the batch so that it is destroyed after it: the lock still covers the
        // end of the batch. Reading the set, choosing a number and writing it back must stay under
        // this one lock, or two adders could pick the same number.
        CConferenceSetLock setLock;
        CBatchGuard batch(group);
        batch.Begin();
        CIdSet set = ReadConferenceSetOrEmpty(group);
        // NextNumber also inserts the number into set, so the set written below already lists the
        // new conference.
        const std::u16string number = set.NextNumber();
        if (number.empty()) ThrowComError(CONF_E_NOFREENUMBER);

        CConferenceInfo conference;
        conference.Duration = lDuration;
        conference.Title = Title.View();
        conference.PIN = PIN.View();
        // Raises on a date it cannot take; this happens before any write.
        conference.Date = NormaliseDate(pDate, lDuration, *m_services);
        conference.m_Members.Insert(m_user.id);

        CMemberProperties creator;
        creator.SetInt(kMemberRights, kCreatorRights);
        if (m_system) {
            creator.SetString(kMemberName, kSystemUser);
        } else {
            creator.SetString(kMemberName, m_user.displayName);
            creator.SetString(kMemberEmail, m_user.voiceMail);
        }

        batch.WriteConferenceSet(set);
        batch.WriteMember(number, m_user.id, creator);
        batch.WriteConference(number, conference);
        // The out pointer is filled only after the commit, so a failure up to here leaves the
        // caller with null.
        batch.Commit();
        *ppConference = CConference::Make(m_services, number).Detach();
    });
}

bool CConferenceCollection::MayManage(std::u16string_view number) const
{
    if (m_system) return true;
    const CMemberProperties member = ReadMember(m_services->group.Get(), number, m_user.id);
    const Variant* rights = member.Find(kMemberRights);
    Variant value;
    // A member record without a rights entry gives an empty Variant, which converts to 0 and so
    // grants nothing. A value that cannot be converted is raised rather than read as 0.
    if (HRESULT hr = Platform::ChangeType(value, rights ? *rights : Variant(), Platform::VT_I4); Platform::FAILED(hr))
        ThrowComError(hr);
    return (value.I4() & mrCanManage) != 0;
}

HRESULT CConferenceCollection::Remove(const Bstr& strName)
{
    if (strName.IsNull()) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        IPropertyGroup* group = m_services->group.Get();
        const std::u16string number(strName.View());
        std::u16string taskId;
        {
            CConferenceSetLock setLock;
            CBatchGuard batch(group);
            batch.Begin();
            const bool manage = MayManage(number);
            CConferenceInfo conference = ReadConference(group, number);
            // A user who may not manage a conference of two or more members only leaves it: with
            // members A and B, A's call drops A's id and record and B keeps the conference. With
            // fewer than two members the whole conference goes.
            const bool whole = manage || conference.m_Members.Size() < 2;
            CIdSet set = ReadConferenceSet(group);
            if (!set.Contains(number) || number.empty()) ThrowComError(CONF_E_NOTFOUND);
            if (whole) {
                set.Delete(number);
                batch.WriteConferenceSet(set);
                batch.Erase(number, u"");
                batch.Commit();
                // Copied out because the record is gone by the time the scheduler is called, after
                // this block has released the batch and the set lock.
                taskId = conference.TaskId;
            } else {
                conference.m_Members.Delete(m_user.id);
                batch.WriteConference(number, conference);
                batch.Erase(number, m_user.id);
                batch.Commit();
            }
        }
        // Outside the batch and the set's lock: a task that cannot be removed (it ran, or
        // the scheduler is gone) leaves the removal done.
        if (!taskId.empty() && m_services->tasks) {
            Variant id{Bstr(taskId)};
            m_services->tasks->Remove(&id);
        }
    });
}

HRESULT CConferenceCollection::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == _IConferenceCollection::iid || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Conferences
