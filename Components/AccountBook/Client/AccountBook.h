// The directory (class AccountBook): the client's entry to the user directory. It keeps
// no data of its own; every operation goes to the directory provider, whose records it
// turns into user and group objects. Its lock guards the provider reference and the
// records of every object it made.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>

namespace KELvo::AccountBookClient {

using Platform::HRESULT;

class IUserChooser;

class CAccountBook final
    : public Platform::ComObject<CAccountBook, Platform::DispatchImpl<IAccountBook>,
                                 Platform::Via<Platform::IDispatch, IAccountBook>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CAccountBook();
    ~CAccountBook() override;

    // IAccountBook
    HRESULT OpenLocal() override;
    HRESULT Connect(IAccountBookProvider* pProvider) override;
    HRESULT Close() override;
    HRESULT ListObjects(_UD_OBJECT_TYPE requiredObjectType, IUdObjects** ppObjects) override;
    HRESULT GetObject(_UD_OBJECT_TYPE requiredObjectType, _UD_ID_TYPE objectIDType, const Platform::Bstr& strObjectID,
                      IUdObject** ppObject) override;
    HRESULT FindObject(_UD_OBJECT_TYPE requiredObjectType, _UD_ID_TYPE objectIDType, const Platform::Bstr& strObjectID,
                       IUdObject** ppObject) override;
    HRESULT GetObjectPicker(IUdObjectPicker** ppPicker) override;
    HRESULT CreateUser(const Platform::Bstr& strDisplayName, const Platform::Bstr& strLoginName,
                       IUdUser** ppUser) override;
    HRESULT CreateGroup(const Platform::Bstr& strDisplayName, IUdGroup** ppGroup) override;
    HRESULT RemoveObject(_UD_OBJECT_TYPE requiredObjectType, const Platform::Bstr& strObjectID) override;

    // ISupportErrorInfo: IAccountBook and IDispatch.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // The services of the directory for its objects and pickers; failures raise ComError.

    // The provider with a reference for the caller, created first when none is held.
    Platform::ComPtr<IAccountBookProvider> GetProvider();
    // A user (ObjectType 1) or group (2) object over the record.
    Platform::ComPtr<IUdObject> ObjectFromRecord(CPropertyMapPtr record);
    // The objects of the type: the whole directory for an empty group ID, else the group's
    // members.
    Platform::ComPtr<IUdObjects> ListGroup(const Platform::Bstr& groupId, _UD_OBJECT_TYPE type);
    void AddGroupMember(const Platform::Bstr& groupId, const Platform::Bstr& objectId);
    void DelGroupMember(const Platform::Bstr& groupId, const Platform::Bstr& objectId);
    bool IsGroupMember(const Platform::Bstr& groupId, const Platform::Bstr& objectId);

    // Guards the provider reference and the records of the objects of this directory.
    // Recursive: a SetInfo holds it while it obtains the provider.
    std::recursive_mutex& Lock() { return lock_; }

    // The chooser that pickers made afterwards ask. Without one a picker asks the chooser
    // registered for the process (CProcessUserChooserRegistration); without that either it has
    // nobody to ask and fails as if the picker window could not be created.
    void SetUserChooser(std::shared_ptr<IUserChooser> chooser);

private:
    Platform::ComPtr<IAccountBookProvider> CreateProvider();

    Platform::ServerLock serverLock_;
    std::recursive_mutex lock_;
    Platform::ComPtr<IAccountBookProvider> provider_;
    std::shared_ptr<IUserChooser> chooser_;
};

} // namespace KELvo::AccountBookClient
