#include "Components/AccountBook/Provider/AccountBookConfiguration.h"

#include "Components/AccountBook/Provider/ProviderModule.h"
#include "Components/Common/Module/ComErrors.h"

#include <mutex>

namespace KELvo::AccountBook {

namespace {

std::mutex g_partsLock;
DirectoryModeParts g_parts; // guarded by g_partsLock

} // namespace

void UseDirectoryModeParts(DirectoryModeParts parts)
{
    std::lock_guard lock(g_partsLock);
    g_parts = std::move(parts);
}

CAccountBookConfiguration::CAccountBookConfiguration() : serverLock_(Module()) {}

Platform::HRESULT CAccountBookConfiguration::SelectDirectoryMode(_UD_DIRECTORY_MODE* pModeSelected)
{
    if (pModeSelected)
        *pModeSelected = UD_DIRECTORY_MODE_UNKNOWN;
    DirectoryModeParts parts;
    {
        std::lock_guard lock(g_partsLock);
        parts = g_parts;
    }
    return Platform::ComBoundary([&]() -> Platform::HRESULT {
        std::unique_ptr<IDirectoryModeFrontEnd> frontEnd = parts.makeFrontEnd ? parts.makeFrontEnd() : nullptr;
        if (!frontEnd)
            ThrowComErrorDescription(Platform::E_NOTIMPL,
                                     std::string_view("No user interface is available to choose the directory mode"));
        auto systemInfo = parts.systemInfo ? parts.systemInfo : MachineSystemInfo();
        DirectoryMode chosen = kModeUnknown;
        const Platform::HRESULT hr = AccountBook::SelectDirectoryMode(
            *frontEnd, *systemInfo, parts.tester ? parts.tester : CredentialTester(TestDirectoryCredentials), &chosen);
        if (pModeSelected && hr == Platform::S_OK)
            *pModeSelected = static_cast<_UD_DIRECTORY_MODE>(chosen);
        return hr;
    });
}

Platform::HRESULT CAccountBookConfiguration::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IUdConfiguration::iid ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::AccountBook
