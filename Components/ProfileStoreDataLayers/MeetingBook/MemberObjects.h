// The members of one conference: the collection that lists, adds, removes and clears them
// (the conference record's member ids and each member's record, changed in one batch) and
// the member object that reads and writes one member's record. Neither keeps any data:
// every call reads the records afresh. Each object serialises the calls made on it.
#pragma once
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceStore.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::Conferences {

using Platform::Via;

// Refers to a member by conference number and id. Once the member is removed the object still
// exists and still returns its id, but its other properties fail because the record can no longer
// be read.
class CConferenceMember final
    : public Platform::ComObject<CConferenceMember, Platform::DispatchImpl<IConferenceMember>,
                                 Via<Platform::IDispatch, Platform::DispatchImpl<IConferenceMember>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    CConferenceMember(ServicesRef services, std::u16string number, std::u16string memberId);

    // The only property with no setter: the id is also the name under which the record is stored.
    HRESULT get_UserID(Bstr* pVal) override;
    HRESULT get_Name(Bstr* pVal) override;
    HRESULT put_Name(const Bstr& newVal) override;
    HRESULT get_Rights(std::int32_t* pVal) override;
    HRESULT put_Rights(std::int32_t newVal) override;
    HRESULT get_NotificationType(std::int32_t* pVal) override;
    HRESULT put_NotificationType(std::int32_t newVal) override;
    HRESULT get_Email(Bstr* pVal) override;
    HRESULT put_Email(const Bstr& newVal) override;
    HRESULT get_Type(ConferenceMemberType* pVal) override;
    HRESULT put_Type(ConferenceMemberType newVal) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // In these four helpers the number selects a field of the record, such as kMemberName; it is
    // not the conference number held in m_number.
    HRESULT GetString(std::int32_t number, Bstr* out);
    HRESULT GetInt(std::int32_t number, std::int32_t* out);
    HRESULT PutString(std::int32_t number, const Bstr& value);
    HRESULT PutInt(std::int32_t number, std::int32_t value);

    // Declared first and therefore destroyed last, after the shared services have been let go.
    CModuleLock m_moduleLock;
    // Shared ownership keeps the property group alive even if the collection that made this object
    // is gone. Being const, it can be copied without the lock.
    const ServicesRef m_services;
    const std::u16string m_number;
    const std::u16string m_memberId;
    // Held across each whole read or read-change-write of the record, not just around single store
    // calls.
    std::mutex m_lock;
};

// Finds its conference by number on each call, so it holds no list that could go stale.
class CMemberCollection final
    : public Platform::ComObject<CMemberCollection, Platform::DispatchImpl<_IMemberCollection>,
                                 Via<Platform::IDispatch, Platform::DispatchImpl<_IMemberCollection>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    CMemberCollection(ServicesRef services, std::u16string number);

    // Takes a member id as a non-empty string, or an index starting at 0.
    HRESULT get_Item(const Variant& IndexOrID, IConferenceMember** pVal) override;
    HRESULT _NewEnum(Platform::IUnknown** ppEnum) override;
    HRESULT get_Count(std::int32_t* pVal) override;
    HRESULT Remove(const Bstr& strName) override;
    // An empty user id asks for a generated one; an id already in the conference gives
    // CONF_E_MEMBEREXISTS. ppMember may be null.
    HRESULT Add(const Bstr& bstrUserID, const Bstr& Name, const Bstr& Email, ConferenceMemberType Type,
                std::int32_t Rights, std::int32_t NotifyType, IConferenceMember** ppMember) override;
    HRESULT Clear() override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // Returns an owning reference, which callers detach into their out parameter.
    Platform::ComPtr<IConferenceMember> NewMember(const std::u16string& memberId) const;

    CModuleLock m_moduleLock;
    // Handed on to each member object and enumerator made here, so they all work on the same
    // group.
    const ServicesRef m_services;
    const std::u16string m_number;
    // Guards calls on this collection only; the member objects it makes have locks of their own.
    std::mutex m_lock;
};

} // namespace KELvo::Conferences
