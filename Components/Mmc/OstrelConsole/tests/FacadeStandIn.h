// The facade of a real recording store with two faults a test can put in: a list of object
// identifiers of its own (one that holds a number, as a damaged database might answer), and
// an object whose access list cannot be dropped. Everything else goes to the store. While a
// ScopedFacadeStandIn lives, the facade factory's class gives this facade.
#pragma once
#include "Components/ClientServer/RemoteLink/FacadeFactory.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <functional>
#include <optional>
#include <string>

namespace KELvo::OstrelConsole::Tests {

struct FacadeFaults {
    // Without a value the store's own list is given. Any value, even an empty variant, replaces it
    // for lines and users alike.
    std::optional<Platform::Variant> objectIds;
    // The identifier whose access list DeleteObjectSD refuses to drop.
    std::u16string undeletable;
};

// Passes each call to the real security manager, except that GetObjectIDs and DeleteObjectSD look
// at the faults first. The HRESULT of a forwarded call is returned unchanged, so the console meets
// the store's own refusals as well as the ones put in here.
class CManagerStandIn final
    : public Platform::ComObject<CManagerStandIn, Platform::DispatchImpl<Ostrel::IOstrelDBSecurityManager>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<Ostrel::IOstrelDBSecurityManager>>> {
    using Bstr = Platform::Bstr;
    using Variant = Platform::Variant;
    using Type = Ostrel::RecordableObjectType;

public:
    static constexpr bool aggregatable = false;
    // Takes a share in the real manager but keeps just a reference to the faults, which must
    // therefore outlive this object and everything that holds it.
    CManagerStandIn(Platform::ComPtr<Ostrel::IOstrelDBSecurityManager> real, const FacadeFaults& faults)
        : real_(std::move(real)), faults_(faults)
    {
    }

    Platform::HRESULT Grant(const Bstr& sid, std::int32_t mask, const Bstr& id, Type type) override { return real_->Grant(sid, mask, id, type); }
    Platform::HRESULT Revoke(const Bstr& sid, const Bstr& id, Type type) override { return real_->Revoke(sid, id, type); }
    Platform::HRESULT Deny(const Bstr& sid, std::int32_t mask, const Bstr& id, Type type) override { return real_->Deny(sid, mask, id, type); }
    Platform::HRESULT GetAllowedACL(const Bstr& id, Type type, Variant* out) override { return real_->GetAllowedACL(id, type, out); }
    Platform::HRESULT GetDeniedACL(const Bstr& id, Type type, Variant* out) override { return real_->GetDeniedACL(id, type, out); }
    Platform::HRESULT GetObjectIDs(Type type, Variant* out) override
    {
        // The fault answers before the store is asked, so the list need not match what is stored,
        // and the type is not looked at.
        if (!faults_.objectIds) return real_->GetObjectIDs(type, out);
        *out = *faults_.objectIds;
        // Success is reported even for a malformed list: the caller has to find the bad element by
        // itself.
        return Platform::S_OK;
    }
    Platform::HRESULT GetObjectSD(const Bstr& id, Type type, Bstr* out) override { return real_->GetObjectSD(id, type, out); }
    Platform::HRESULT SetObjectSD(const Bstr& id, Type type, const Bstr& sd) override { return real_->SetObjectSD(id, type, sd); }
    Platform::HRESULT DeleteObjectSD(const Bstr& id, Type type) override
    {
        // The whole identifier must match, and the type plays no part: with "L1" set, a user
        // stored as "L1" would be refused too. Nothing reaches the store, so the list stays.
        if (id.View() == faults_.undeletable) {
            // The description is set before the failure is returned, since a COM caller fetches it
            // after seeing the failed HRESULT. This is the text the console shows in its message.
            Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"The access list is in use.")).Get());
            return Platform::E_FAIL;
        }
        return real_->DeleteObjectSD(id, type);
    }
    Platform::HRESULT get_UserID(Bstr* out) override { return real_->get_UserID(out); }
    Platform::HRESULT put_UserID(const Bstr& v) override { return real_->put_UserID(v); }
    Platform::HRESULT get_Domain(Bstr* out) override { return real_->get_Domain(out); }
    Platform::HRESULT put_Domain(const Bstr& v) override { return real_->put_Domain(v); }
    Platform::HRESULT put_Password(const Bstr& v) override { return real_->put_Password(v); }

private:
    Platform::ComPtr<Ostrel::IOstrelDBSecurityManager> real_;
    // A reference, not a copy: a copy would freeze the faults at the moment the console asked for
    // its manager.
    const FacadeFaults& faults_;
};

// Passes the recording queries straight to the real connection. It exists for get_SecurityManager,
// where the manager has to be wrapped for the faults to reach the console.
class CConnectionStandIn final
    : public Platform::ComObject<CConnectionStandIn, Platform::DispatchImpl<Ostrel::IOstrelDBConnection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<Ostrel::IOstrelDBConnection>>> {
    using Bstr = Platform::Bstr;
    using Variant = Platform::Variant;

public:
    static constexpr bool aggregatable = false;
    CConnectionStandIn(Platform::ComPtr<Ostrel::IOstrelDBConnection> real, const FacadeFaults& faults)
        : real_(std::move(real)), faults_(faults)
    {
    }

    Platform::HRESULT SelectOstrelRecords(Platform::DATE from, Platform::DATE to, std::int32_t importance, std::int32_t types,
                                          const Bstr& request, const Variant* order, const Bstr& participants,
                                          std::int32_t participantTypes, Ostrel::IOstrelDBRecords** out) override
    {
        return real_->SelectOstrelRecords(from, to, importance, types, request, order, participants, participantTypes, out);
    }
    Platform::HRESULT get_SecurityManager(Ostrel::IOstrelDBSecurityManager** out) override
    {
        Platform::ComPtr<Ostrel::IOstrelDBSecurityManager> real;
        // A refusal by the store is handed on before anything is wrapped, so a caller without the
        // right gets the store's own error.
        if (const Platform::HRESULT hr = real_->get_SecurityManager(real.Put()); Platform::FAILED(hr)) return hr;
        return CManagerStandIn::Make(real, faults_)->QueryInterface(Ostrel::IOstrelDBSecurityManager::iid,
                                                                     reinterpret_cast<void**>(out));
    }
    Platform::HRESULT GetRecordableObjects(Ostrel::RecordableObjectType type, Variant* out) override
    {
        return real_->GetRecordableObjects(type, out);
    }
    Platform::HRESULT GetStoredQueues(Variant* out) override { return real_->GetStoredQueues(out); }
    Platform::HRESULT SelectOstrelRecordsEx(Platform::DATE from, Platform::DATE to, std::int32_t importance, std::int32_t types,
                                            const Bstr& request, const Variant* order, const Bstr& participants,
                                            std::int32_t participantTypes, const Bstr& queue, Ostrel::IOstrelDBRecords** out) override
    {
        return real_->SelectOstrelRecordsEx(from, to, importance, types, request, order, participants, participantTypes, queue, out);
    }

private:
    Platform::ComPtr<Ostrel::IOstrelDBConnection> real_;
    // Handed on to each manager made here, so it must stay valid for as long as those managers do.
    const FacadeFaults& faults_;
};

// The store's own factory, whose facades come wrapped.
class CFactoryStandIn final : public Platform::ComObject<CFactoryStandIn, ICAFacadeFactory> {
public:
    static constexpr bool aggregatable = false;
    // The faults start their way here: factory to connection to manager, each handing the same
    // reference to the next.
    CFactoryStandIn(Platform::ComPtr<ICAFacadeFactory> real, const FacadeFaults& faults) : real_(std::move(real)), faults_(faults) {}
    Platform::HRESULT CreateFacade(const Platform::Bstr& user, Platform::IDispatch** out) override
    {
        // Checked first, because the next statement writes through the pointer; after that a
        // failing path leaves null in it.
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        Platform::ComPtr<Platform::IDispatch> facade;
        if (const Platform::HRESULT hr = real_->CreateFacade(user, facade.Put()); Platform::FAILED(hr)) return hr;
        Platform::ComPtr<Ostrel::IOstrelDBConnection> real;
        if (const Platform::HRESULT hr = facade->QueryInterface(Ostrel::IOstrelDBConnection::iid, real.PutVoid()); Platform::FAILED(hr))
            return hr;
        // Given back as IDispatch, as the signature promises; the caller can ask it for the
        // connection interface just as it would ask the real facade.
        return CConnectionStandIn::Make(real, faults_)->QueryInterface(Platform::IID_IDispatch, reinterpret_cast<void**>(out));
    }

private:
    Platform::ComPtr<ICAFacadeFactory> real_;
    const FacadeFaults& faults_;
};

} // namespace KELvo::OstrelConsole::Tests
