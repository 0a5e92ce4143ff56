// The directory provider (class AccountBookProvider): the directory client's way to the
// users and groups. It keeps no state of its own: every call goes to the process-wide
// directory object, which the first provider of the process builds and the last one
// releases, so a directory keeps its mode and namespaces until no provider is left.
//
// Reads are open to every caller. Changes (CreateObject, ModifyObject, RemoveObject,
// AddGroupMember, DelGroupMember, SetDirectoryMode) need the caller's administrators or
// server role; without it they fail with E_ACCESSDENIED and change nothing.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/AccountBook/Provider/DirectoryInfo.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <functional>
#include <memory>

namespace KELvo::AccountBook {

using Platform::HRESULT;

class CAccountBookProvider final
    : public Platform::ComObject<CAccountBookProvider, Platform::DispatchImpl<IAccountBookProvider>,
                                 Platform::Via<Platform::IDispatch, IAccountBookProvider>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // Takes its part of the process-wide directory, building it when this is the first
    // provider; the directory's start-up error fails the construction.
    CAccountBookProvider();
    ~CAccountBookProvider() override;

    // IAccountBookProvider
    HRESULT get_DirectoryMode(_UD_DIRECTORY_MODE* pDirectoryMode) override;
    HRESULT get_HostName(Platform::Bstr* strHostName) override;
    HRESULT ListObjects(const Platform::Bstr& strGroupID, _UD_OBJECT_TYPE nObjectType,
                        Platform::Bstr* strObjectsXml) override;
    // S_FALSE and null when there is no such object.
    HRESULT FindObject(_UD_OBJECT_TYPE nObjectType, _UD_ID_TYPE nObjectIDType, const Platform::Bstr& strObjectID,
                       Platform::Bstr* strObjectXml) override;
    HRESULT AddGroupMember(const Platform::Bstr& strGroupID, const Platform::Bstr& strObjectID) override;
    HRESULT DelGroupMember(const Platform::Bstr& strGroupID, const Platform::Bstr& strObjectID) override;
    HRESULT IsGroupMember(const Platform::Bstr& strGroupID, const Platform::Bstr& strObjectID,
                          Platform::VARIANT_BOOL* bMember) override;
    HRESULT CreateObject(_UD_OBJECT_TYPE nObjectType, const Platform::Bstr& strPropsXml,
                         Platform::Bstr* strObjectXml) override;
    // The second argument carries the object's ID.
    HRESULT RemoveObject(_UD_OBJECT_TYPE nObjectType, const Platform::Bstr& strPropsXml) override;
    HRESULT ModifyObject(_UD_OBJECT_TYPE nObjectType, const Platform::Bstr& strObjectID,
                         const Platform::Bstr& strChangesXml, Platform::Bstr* strObjectXml) override;
    HRESULT SetDirectoryMode(_UD_DIRECTORY_MODE DirectoryMode) override;

    // ISupportErrorInfo: S_OK for IAccountBookProvider only.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock serverLock_;
    CDirectoryInfoPtr directory_;
};

// Where the process-wide directory gets its environment when it is built next: the
// machine's unless another maker was given (tests). An empty maker restores the machine's.
void UseDirectoryEnvironment(std::function<std::shared_ptr<IDirectoryEnvironment>()> make);

// The process-wide directory while providers exist, else null.
CDirectoryInfoPtr ProcessDirectory();

// Raises E_ACCESSDENIED unless the caller holds the administrators or the server role
// (roles that cannot be read are held by nobody).
void RequireChangeRole();

} // namespace KELvo::AccountBook
