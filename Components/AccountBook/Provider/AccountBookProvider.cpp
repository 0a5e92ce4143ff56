#include "Components/AccountBook/Provider/AccountBookProvider.h"

#include "Components/AccountBook/Provider/DirectoryRecords.h"
#include "Components/AccountBook/Provider/ProviderModule.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/CallerContext.h"
#include "Components/Common/Security/Roles.h"

#include <mutex>

namespace KELvo::AccountBook {

namespace {

// The process-wide directory: built with the first provider, released with the last.
std::mutex g_directoryLock;
int g_providers = 0;                   // guarded by g_directoryLock
CDirectoryInfoPtr g_directory;         // guarded by g_directoryLock
std::function<std::shared_ptr<IDirectoryEnvironment>()> g_makeEnvironment; // guarded by g_directoryLock

CDirectoryInfoPtr AcquireDirectory()
{
    std::lock_guard lock(g_directoryLock);
    if (g_providers == 0) {
        auto environment = g_makeEnvironment ? g_makeEnvironment() : MachineDirectoryEnvironment();
        g_directory = CDirectoryInfoPtr(new CDirectoryInfo(std::move(environment)));
    }
    ++g_providers;
    return g_directory;
}

void ReleaseDirectory(CDirectoryInfoPtr& held)
{
    std::lock_guard lock(g_directoryLock);
    held.Reset();
    if (--g_providers == 0)
        g_directory.Reset();
}

// An out argument: null gives E_INVALIDARG and nothing else happens.
template <class T>
bool NullOut(T* out)
{
    if (out)
        return false;
    Platform::SetErrorInfo(0, nullptr);
    return true;
}

} // namespace

void UseDirectoryEnvironment(std::function<std::shared_ptr<IDirectoryEnvironment>()> make)
{
    std::lock_guard lock(g_directoryLock);
    g_makeEnvironment = std::move(make);
}

CDirectoryInfoPtr ProcessDirectory()
{
    std::lock_guard lock(g_directoryLock);
    return g_directory;
}

void RequireChangeRole()
{
    bool allowed = false;
    try {
        Security::CCallerContext caller;
        allowed = caller.IsInRole(Security::KELVO_ROLE_ADMINS) || caller.IsInRole(Security::KELVO_ROLE_SERVER);
    } catch (const Platform::ComError&) {
        // Roles that cannot be read are held by nobody.
    }
    if (!allowed)
        ThrowComError(Platform::E_ACCESSDENIED);
}

CAccountBookProvider::CAccountBookProvider() : serverLock_(Module()), directory_(AcquireDirectory()) {}

CAccountBookProvider::~CAccountBookProvider()
{
    ReleaseDirectory(directory_);
}

HRESULT CAccountBookProvider::get_DirectoryMode(_UD_DIRECTORY_MODE* pDirectoryMode)
{
    if (NullOut(pDirectoryMode))
        return Platform::E_INVALIDARG;
    *pDirectoryMode = static_cast<_UD_DIRECTORY_MODE>(directory_->Mode());
    return Platform::S_OK;
}

HRESULT CAccountBookProvider::get_HostName(Platform::Bstr* strHostName)
{
    if (NullOut(strHostName))
        return Platform::E_INVALIDARG;
    *strHostName = Platform::Bstr();
    return Platform::ComBoundary([&] { *strHostName = Platform::Bstr(directory_->Facts().hostName); });
}

HRESULT CAccountBookProvider::ListObjects(const Platform::Bstr& strGroupID, _UD_OBJECT_TYPE nObjectType,
                                          Platform::Bstr* strObjectsXml)
{
    if (NullOut(strObjectsXml))
        return Platform::E_INVALIDARG;
    *strObjectsXml = Platform::Bstr();
    return Platform::ComBoundary(
        [&] { *strObjectsXml = ListText(*directory_->ListObjects(strGroupID.View(), nObjectType)); });
}

HRESULT CAccountBookProvider::FindObject(_UD_OBJECT_TYPE nObjectType, _UD_ID_TYPE nObjectIDType,
                                         const Platform::Bstr& strObjectID, Platform::Bstr* strObjectXml)
{
    if (NullOut(strObjectXml))
        return Platform::E_INVALIDARG;
    *strObjectXml = Platform::Bstr();
    return Platform::ComBoundary([&]() -> HRESULT {
        CPropertyMapPtr record = directory_->FindObject(nObjectType, nObjectIDType, strObjectID.View());
        if (!record)
            return Platform::S_FALSE;
        *strObjectXml = RecordText(*record);
        return Platform::S_OK;
    });
}

HRESULT CAccountBookProvider::AddGroupMember(const Platform::Bstr& strGroupID, const Platform::Bstr& strObjectID)
{
    return Platform::ComBoundary([&] {
        RequireChangeRole();
        directory_->AddGroupMember(strGroupID.View(), strObjectID.View());
    });
}

HRESULT CAccountBookProvider::DelGroupMember(const Platform::Bstr& strGroupID, const Platform::Bstr& strObjectID)
{
    return Platform::ComBoundary([&] {
        RequireChangeRole();
        directory_->DelGroupMember(strGroupID.View(), strObjectID.View());
    });
}

HRESULT CAccountBookProvider::IsGroupMember(const Platform::Bstr& strGroupID, const Platform::Bstr& strObjectID,
                                            Platform::VARIANT_BOOL* bMember)
{
    if (NullOut(bMember))
        return Platform::E_INVALIDARG;
    *bMember = Platform::VARIANT_FALSE;
    return Platform::ComBoundary([&] {
        *bMember = directory_->IsGroupMember(strGroupID.View(), strObjectID.View()) ? Platform::VARIANT_TRUE
                                                                                     : Platform::VARIANT_FALSE;
    });
}

HRESULT CAccountBookProvider::CreateObject(_UD_OBJECT_TYPE nObjectType, const Platform::Bstr& strPropsXml,
                                           Platform::Bstr* strObjectXml)
{
    if (NullOut(strObjectXml))
        return Platform::E_INVALIDARG;
    *strObjectXml = Platform::Bstr();
    return Platform::ComBoundary([&] {
        RequireChangeRole();
        CPropertyMapPtr input = ParseMapText(strPropsXml);
        *strObjectXml = RecordText(*directory_->CreateObject(nObjectType, *input));
    });
}

HRESULT CAccountBookProvider::RemoveObject(_UD_OBJECT_TYPE nObjectType, const Platform::Bstr& strPropsXml)
{
    return Platform::ComBoundary([&] {
        RequireChangeRole();
        directory_->RemoveObject(nObjectType, strPropsXml.View());
    });
}

HRESULT CAccountBookProvider::ModifyObject(_UD_OBJECT_TYPE nObjectType, const Platform::Bstr& strObjectID,
                                           const Platform::Bstr& strChangesXml, Platform::Bstr* strObjectXml)
{
    if (NullOut(strObjectXml))
        return Platform::E_INVALIDARG;
    *strObjectXml = Platform::Bstr();
    return Platform::ComBoundary([&] {
        RequireChangeRole();
        CPropertyMapPtr changes = ParseMapText(strChangesXml);
        *strObjectXml = RecordText(*directory_->ModifyObject(nObjectType, strObjectID.View(), *changes));
    });
}

HRESULT CAccountBookProvider::SetDirectoryMode(_UD_DIRECTORY_MODE DirectoryMode)
{
    return Platform::ComBoundary([&] {
        RequireChangeRole();
        directory_->SetDirectoryMode(DirectoryMode);
    });
}

HRESULT CAccountBookProvider::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IAccountBookProvider::iid ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::AccountBook
