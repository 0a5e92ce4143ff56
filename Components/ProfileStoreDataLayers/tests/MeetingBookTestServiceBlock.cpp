// A stand-in for the conference service, for the end-to-end case of the conference store:
// a module with one class in the working-object pools' category, whose working objects are
// service blocks. The manager loads it from the configuration object a scheduled conference
// names; a run writes the "Data" it was given to the machine's settings and sets a named
// event, which the case, in another process, waits for and reads.
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"

namespace KELvo::Conferences::Tests {
namespace {

using Platform::HRESULT;

// Shared with the case (MeetingBookEndToEndTest.cpp).
constexpr char kRanEvent[] = "Global\\KelvoTestConferenceServiceRan";
constexpr char kReportKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Tests\\ConferenceService";

extern Platform::ComModule g_module;

Platform::Variant Member(Platform::IDispatchEx* bag, const char16_t* name)
{
    Platform::DISPID id = 0;
    Platform::Variant value;
    Platform::DISPPARAMS none;
    if (bag && Platform::SUCCEEDED(bag->GetDispID(Platform::Bstr(name), 0, &id)))
        bag->InvokeEx(id, 0, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    return value;
}

class CConferenceService final : public Platform::ComObject<CConferenceService, IServiceBlock> {
public:
    CConferenceService() : m_lock(g_module) {}

    HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx*, Platform::IDispatchEx* parameters,
                IEventObject*) override
    {
        const Platform::Variant data = Member(parameters, u"Data");
        namespace Reg = Platform::Registry;
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kReportKey, key) == 0)
            key.SetString("Data", data.Type() == Platform::VT_BSTR ? data.Str().Utf8() : "(not a string)");
        Platform::Sync::Event ran;
        if (Platform::SUCCEEDED(Platform::Sync::Event::Open(kRanEvent, ran))) ran.Set();
        return Platform::S_OK;
    }

private:
    Platform::ServerLock m_lock;
};

// The active object: loaded from its configuration object, it makes the working objects.
class CConferenceServicePool final
    : public Platform::ComObject<CConferenceServicePool, IActiveObject, Platform::IClassFactory> {
public:
    CConferenceServicePool() : m_lock(g_module) {}

    HRESULT Load(IConfigObjectReader*, std::int32_t* flags) override
    {
        *flags = 1;
        return Platform::S_OK;
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }
    HRESULT CreateInstance(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) override
    {
        return CConferenceService::CreateInstance(outer, riid, ppv);
    }
    HRESULT LockServer(int) override { return Platform::S_OK; }

private:
    Platform::ServerLock m_lock;
};

// The class object's creator: the class's own CreateInstance is the IClassFactory member.
HRESULT CreatePool(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return Platform::ComObject<CConferenceServicePool, IActiveObject, Platform::IClassFactory>::CreateInstance(outer, riid,
                                                                                                             ppv);
}

const Platform::CategoryInfo* const kCategories[] = {&CategoryInfo_CATID_KelvoWorkingObjectPools};
constexpr Platform::CoClassInfo kClassInfo{
    Platform::MakeGuid("{6D3E2A51-8C47-4F1B-9E2D-5A7C3B1F0E84}"), u"KELvo.Tests.ConferenceService.1",
    u"KELvo.Tests.ConferenceService", u"Conference service for tests", kCategories, 1};

const Platform::ObjectMapEntry kObjects[] = {
    {&kClassInfo, &CreatePool},
};

constinit Platform::ComModule g_module(kObjects);

} // namespace
} // namespace KELvo::Conferences::Tests

KELVO_COM_MODULE(KELvo::Conferences::Tests::g_module)
