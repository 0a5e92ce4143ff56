#include "Components/Common/Module/Module.h"

#include "Components/Common/Module/ModuleVersion.h"
#include "Components/Common/Module/ResourceLanguage.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Com/RegistrationStore.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <thread>

#include <type_traits>

namespace KELvo {

namespace EventLog = Platform::EventLog;
using Platform::S_OK;

// A module object is constinit and never destroyed: it outlives the library's own static
// objects, and Term does the cleaning up.
static_assert(std::is_trivially_destructible_v<CModule>);

void CModuleBase::InitBase()
{
    handle_.store(EventLog::ModuleFromAddress(this));
}

void CModuleBase::TermBase()
{
    EventLog::SetModuleLanguage(Handle(), 0);
    SetResourceInstance({});
    ComModule::Term();
}

void CModuleBase::SetResourceInstance(ResourceInstance instance)
{
    // Readers see no instance or the final one, never half of it: the language is the
    // one published value, the module handle is fixed from Init on.
    resourceLanguage_.store(instance.module ? (instance.language ? instance.language : EventLog::LANG_ENGLISH_US)
                                            : 0);
}

ResourceInstance CModuleBase::GetResourceInstance() const
{
    std::uint32_t language = resourceLanguage_.load();
    if (!language) return {};
    ResourceInstance r{Handle(), static_cast<EventLog::LANGID>(language)};
    if (!EventLog::HasLanguage(r.module, r.language)) r.language = EventLog::LANG_ENGLISH_US; // its own texts
    return r;
}

std::string CModuleBase::LoadResourceString(unsigned id) const
{
    ResourceInstance r = GetResourceInstance();
    if (!r.module) return {};
    auto text = EventLog::LoadString(r.module, id, r.language);
    if (!text) return {};
    // A 512-unit buffer holds 511 units and the terminator.
    std::u16string wide = Platform::Utf8ToUtf16(*text);
    if (wide.size() > 511) {
        wide.resize(511);
        // Never leave half of a surrogate pair.
        if ((wide.back() & 0xFC00) == 0xD800) wide.pop_back();
        return Platform::Utf16ToUtf8(wide);
    }
    return *text;
}

void CModule::Init()
{
    InitBase();
    // The language only: the module's tables may register themselves after this runs
    // (static objects of other files of the library), so whether the module has texts in
    // it is asked when a text is read.
    SetResourceInstance(ResourceInstance{Handle(), SelectLanguage(0)});
}

void CModule::Term()
{
    TermBase();
}

void CModule::OnServerProcessReleased()
{
    // The process has nothing left to serve: whoever runs it waits on this event.
    // A failure changes nothing for the caller.
    Platform::Sync::Event stop;
    if (Platform::SUCCEEDED(CreateProcessStopEvent(static_cast<std::uint32_t>(getpid()), stop))) stop.Set();
}

HRESULT CModule::UpdateRegistry(const ObjectMapEntry& entry, bool doRegister)
{
    return entry.updateRegistry ? entry.updateRegistry(*this, doRegister) : S_OK;
}

namespace {

constexpr Platform::GUID kTapiContextProviders = Platform::MakeGuid("{EE3623B5-02CE-11d3-9602-00000101371B}");

std::string RequiredContextKey(const Platform::GUID& clsid)
{
    return "CLSID\\" + Platform::GuidToString(clsid) + "\\Required Categories\\" +
           Platform::GuidToString(kTapiContextProviders);
}

} // namespace

HRESULT CModule::RegisterClassesNeedingContext(bool (*needsContext)(const Platform::CoClassInfo&))
{
    for (const ObjectMapEntry& entry : Objects()) {
        HRESULT step = UpdateRegistry(entry, true);
        if (Platform::SUCCEEDED(step)) step = Platform::RegisterClassCategories(*entry.info);
        if (Platform::SUCCEEDED(step) && needsContext(*entry.info))
            step = Platform::GetRegistrationStore()->CreateKey(RequiredContextKey(entry.info->clsid));
        if (Platform::FAILED(step)) return step;
    }
    return S_OK;
}

HRESULT CModule::UnregisterClassesNeedingContext(bool (*needsContext)(const Platform::CoClassInfo&))
{
    for (const ObjectMapEntry& entry : Objects()) {
        if (needsContext(*entry.info)) Platform::GetRegistrationStore()->DeleteTree(RequiredContextKey(entry.info->clsid));
        HRESULT step = Platform::UnregisterClassCategories(*entry.info);
        if (Platform::SUCCEEDED(step)) step = UpdateRegistry(entry, false);
        if (Platform::FAILED(step)) return step;
    }
    return S_OK;
}

std::vector<RegistryReplacement> CModule::MakeRegistryReplacements(std::span<const unsigned> stringIds)
{
    return RegistryReplacements(Path(), BuildVersionStrings(), stringIds,
                                [this](unsigned id) { return LoadResourceString(id); });
}

HRESULT CModule::UpdateRegistryFromResourceD(unsigned id, bool doRegister, const unsigned* stringIds,
                                             std::size_t stringCount)
{
    try {
        if (Path().empty()) return Platform::E_UNEXPECTED;
        std::span<const unsigned> ids;
        if (stringIds) ids = std::span<const unsigned>(stringIds, stringCount);
        Platform::Registrar registrar;
        for (const RegistryReplacement& r : MakeRegistryReplacements(ids)) {
            HRESULT hr = registrar.AddReplacement(r.name, r.value);
            if (Platform::FAILED(hr)) return hr;
        }
        EventLog::ModuleHandle module = Handle();
        if (!module) module = EventLog::ModuleFromAddress(this);
        return doRegister ? registrar.ResourceRegister(module, id, "REGISTRY")
                          : registrar.ResourceUnregister(module, id, "REGISTRY");
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

VersionStrings BuildVersionStrings()
{
    return VersionStrings{KELVO_COMPANY_NAME, KELVO_PRODUCT_NAME, KELVO_PRODUCT_VERSION};
}

std::vector<RegistryReplacement> RegistryReplacements(const std::string& modulePath,
                                                      const std::optional<VersionStrings>& version,
                                                      std::span<const unsigned> stringIds,
                                                      const std::function<std::string(unsigned)>& loadString)
{
    std::vector<RegistryReplacement> out;
    std::string quoted;
    for (char c : modulePath) {
        quoted.push_back(c);
        if (c == '\'') quoted.push_back('\'');
    }
    out.push_back({"Module", quoted});
    out.push_back({"MODULE_FULL", modulePath});
    auto slash = modulePath.rfind('/');
    out.push_back({"MODULE_NAME", slash == std::string::npos ? modulePath : modulePath.substr(slash + 1)});
    if (version) {
        out.push_back({"COMPANY_NAME", version->companyName});
        out.push_back({"PRODUCT_NAME", version->productName});
        out.push_back({"PRODUCT_VERSION", version->productVersion.substr(0, 3)});
    }
    const std::size_t count = std::min<std::size_t>(stringIds.size(), 10);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({"STRING " + std::to_string(i), loadString ? loadString(stringIds[i]) : std::string()});
    return out;
}

std::string FormatProcessStopEventName(std::uint32_t processId)
{
    std::string name = "Global\\";
    for (int i = 0; i < 8; ++i)
        name.push_back(static_cast<char>('A' + ((processId >> (4 * i)) & 0xF)));
    name += "-F3F0BD5C666137bdCE508BD151D64D64";
    return name;
}

void FormatProcessStopEventName(std::uint32_t processId, char16_t* buffer)
{
    if (!buffer) return;
    const std::string name = FormatProcessStopEventName(processId);
    for (std::size_t i = 0; i < name.size(); ++i)
        buffer[i] = static_cast<char16_t>(name[i]);
    buffer[name.size()] = u'\0';
}

HRESULT CreateProcessStopEvent(std::uint32_t processId, Platform::Sync::Event& event)
{
    return Platform::Sync::Event::Create(true, false, FormatProcessStopEventName(processId), event);
}

HRESULT OpenProcessStopEvent(std::uint32_t processId, Platform::Sync::Event& event)
{
    return Platform::Sync::Event::Open(FormatProcessStopEventName(processId), event);
}

void StopOnSignals(Platform::Sync::Event stop)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, stop]() mutable {
        int received = 0;
        sigwait(&signals, &received);
        stop.Set();
    }).detach();
}

} // namespace KELvo
