// The rights manager handed to administrators (role KelvoAdmins): lists and edits the
// recording rights of the process's rights store, and the account of the recording share.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Components/Ostrel/OstrelStore/SecurityStore.h"
#include "Platform/Com/Object.h"

#include <memory>

namespace KELvo::Ostrel {

using Platform::HRESULT;

// A COM object with no rights state of its own: the rights calls go to the shared store, so
// managers built on one store see each other's edits at once.
class COstrelDBSecurityManager final
    : public Platform::ComObject<COstrelDBSecurityManager, Platform::DispatchImpl<IOstrelDBSecurityManager>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IOstrelDBSecurityManager>>> {
public:
    static constexpr bool aggregatable = false;

    // The store must not be null, as the calls use it untested, and must have been loaded: the
    // manager itself never loads or refreshes it.
    explicit COstrelDBSecurityManager(std::shared_ptr<CRecordingSecurityStore> store) : store_(std::move(store)) {}

    // A mask of 0 for an account without an own allow entry changes nothing; otherwise the entry
    // is replaced, even by one with no letters.
    HRESULT Grant(const Platform::Bstr& sid, std::int32_t accessMask, const Platform::Bstr& objectID,
                  RecordableObjectType objectType) override;
    HRESULT Revoke(const Platform::Bstr& sid, const Platform::Bstr& objectID, RecordableObjectType objectType) override;
    // The new deny entry goes in front of the object's other own entries.
    HRESULT Deny(const Platform::Bstr& sid, std::int32_t accessMask, const Platform::Bstr& objectID,
                 RecordableObjectType objectType) override;
    HRESULT GetAllowedACL(const Platform::Bstr& objectID, RecordableObjectType objectType,
                          Platform::Variant* sidsSafeArray) override;
    HRESULT GetDeniedACL(const Platform::Bstr& objectID, RecordableObjectType objectType,
                         Platform::Variant* sidsSafeArray) override;
    HRESULT GetObjectIDs(RecordableObjectType objectType, Platform::Variant* idsArray) override;
    HRESULT GetObjectSD(const Platform::Bstr& objectID, RecordableObjectType objectType, Platform::Bstr* sd) override;
    HRESULT SetObjectSD(const Platform::Bstr& objectID, RecordableObjectType objectType, const Platform::Bstr& sd) override;
    // For lines and users only; another kind returns S_OK and changes nothing.
    HRESULT DeleteObjectSD(const Platform::Bstr& objectID, RecordableObjectType objectType) override;
    // The share account (RecordingUserId); the password goes to its secret file only.
    HRESULT get_UserID(Platform::Bstr* userID) override;
    HRESULT put_UserID(const Platform::Bstr& userID) override;
    HRESULT get_Domain(Platform::Bstr* domain) override;
    HRESULT put_Domain(const Platform::Bstr& domain) override;
    HRESULT put_Password(const Platform::Bstr& password) override;

private:
    // Both ACL getters run through this and differ only in the entry type; a null out gives
    // E_POINTER.
    HRESULT List(const Platform::Bstr& objectID, RecordableObjectType objectType, Platform::Security::AceType type,
                 Platform::Variant* out);

    // Declared before store_, hence destroyed after it.
    CModuleLock lock_;
    // Shared ownership keeps the process's store, which is otherwise held only weakly, alive while
    // a manager exists.
    std::shared_ptr<CRecordingSecurityStore> store_;
};

} // namespace KELvo::Ostrel
