#include "Components/Locus/UserManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/CountedEventSource.h"
#include "Components/Locus/LocusMessages.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"

#include <cstdio>
#include <new>
#include <vector>

namespace KELvo::Locus {

namespace {

using Platform::Bstr;
using Platform::ComBoundary;

CCountedEventSource g_events(kUserManagementEventSource);

enum class Operation { Create, Delete };

// The source is registered for the one event and removed again, so nothing of the
// dispatcher stays open between calls. Failures to write are the log's, not the caller's.
void ReportComponentEvent(std::uint32_t id, HRESULT hr, const std::string& component) noexcept
{
    try {
        g_events.Open();
        g_events.Write(0, id, {FormatEventCode(hr), component});
        g_events.Close();
    } catch (...) {
        // An event that cannot even be built is lost: the dispatch goes on.
    }
}

// The class's ProgID, or its class identifier in braces for a class that has none.
std::string ComponentName(const Platform::CLSID& clsid)
{
    Bstr progId;
    if (Platform::SUCCEEDED(Platform::ProgIDFromCLSID(clsid, &progId)) && !progId.View().empty())
        return progId.Utf8();
    return Platform::GuidToString(clsid);
}

// One component, created for this call only; what fails is written to the event log.
void CallComponent(const Platform::CLSID& clsid, Operation operation, const Bstr& userId)
{
    const std::string name = ComponentName(clsid);
    const std::uint32_t callFailed =
        operation == Operation::Create ? MSG_LOCUS_USER_CREATION_FAILED : MSG_LOCUS_USER_DELETION_FAILED;
    try {
        Platform::ComPtr<IUserManagement> component;
        HRESULT hr = Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, IID_IUserManagement,
                                                component.PutVoid());
        if (Platform::FAILED(hr)) {
            ReportComponentEvent(MSG_LOCUS_COMPONENT_CREATION_FAILED, hr, name);
            return;
        }
        hr = operation == Operation::Create ? component->CreateUser(userId) : component->DeleteUser(userId);
        if (Platform::FAILED(hr)) ReportComponentEvent(callFailed, hr, name);
    } catch (const Platform::ComError& e) {
        ReportComponentEvent(callFailed, e.Error(), name);
    } catch (const std::bad_alloc&) {
        ReportComponentEvent(callFailed, Platform::E_OUTOFMEMORY, name);
    }
}

HRESULT Dispatch(Operation operation, const Bstr& userId) noexcept
{
    return ComBoundary([&] {
        std::vector<Platform::CLSID> classes;
        if (HRESULT hr = Platform::EnumClassesOfCategory(CATID_KelvoUserManagement, &classes); Platform::FAILED(hr))
            ThrowComError(hr);
        for (const Platform::CLSID& clsid : classes)
            CallComponent(clsid, operation, userId);
        return Platform::S_OK;
    });
}

} // namespace

std::string FormatEventCode(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%#08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return text;
}

HRESULT CUserManager::CreateUser(const Bstr& userId)
{
    return Dispatch(Operation::Create, userId);
}

HRESULT CUserManager::DeleteUser(const Bstr& userId)
{
    return Dispatch(Operation::Delete, userId);
}

HRESULT CUserManager::get_ErrorDescription(Bstr* text)
{
    // The dispatcher keeps no error text: failures go to the event log only.
    if (!text) return Platform::E_INVALIDARG;
    *text = Bstr();
    return Platform::S_OK;
}

HRESULT CUserManager::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IUserManagement ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Locus
