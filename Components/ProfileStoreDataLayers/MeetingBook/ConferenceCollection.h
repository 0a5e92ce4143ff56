// The conferences one user sees: every conference for the system user "System" (any case),
// for any other user those whose folder holds the user's member record. The collection
// lists, creates and removes them; it keeps only the user's identity (and, for a user the
// locator knows, the display name and voice-mail address its new conferences' creator
// record takes). Calls on one collection are serialised.
//
// Lock order: the collection's lock, then the machine-wide conference set lock (adding, and
// removing), then the property group's own. The task scheduler is called with only the
// collection's lock held.
#pragma once
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceStore.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <vector>

namespace KELvo::Conferences {

// Who the collection is for.
struct ConferenceUser {
    std::u16string id;
    std::u16string displayName; // from the user locator; empty when it does not know the user
    std::u16string voiceMail;

    bool IsSystem() const;
};

class CConferenceCollection final
    : public Platform::ComObject<CConferenceCollection, Platform::DispatchImpl<_IConferenceCollection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<_IConferenceCollection>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    CConferenceCollection(ServicesRef services, ConferenceUser user);

    HRESULT get_Item(const Variant& IndexOrID, IConference** pVal) override;
    HRESULT _NewEnum(Platform::IUnknown** ppEnum) override;
    HRESULT get_Count(std::int32_t* pVal) override;
    HRESULT Remove(const Bstr& strName) override;
    HRESULT Add(const Variant& pDate, std::int32_t lDuration, const Bstr& Title, const Bstr& PIN,
                IConference** ppConference) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // The numbers of the set that this user sees, ascending.
    std::vector<std::u16string> Visible(const CIdSet& set) const;
    // Whether the user is a member; a failure of the store is raised.
    bool IsMember(std::u16string_view number) const;
    bool MayManage(std::u16string_view number) const;

    CModuleLock m_moduleLock;
    const ServicesRef m_services;
    const ConferenceUser m_user;
    const bool m_system;
    std::mutex m_lock;
};

} // namespace KELvo::Conferences
