// The module's class table, in the order registration walks it, and its registration: the
// event source first (nothing else when it fails), then each class's keys and categories
// (and the telephony context the two blocks require). Unregistration removes the classes,
// then the event source; the source stays when a class cannot be removed.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Ostrel/OstrelWatch/CallEventFilter.h"
#include "Components/Ostrel/OstrelWatch/EventManager.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"
#include "Components/Ostrel/OstrelWatch/SupervisionBlocks.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/Guid.h"

namespace KELvo::Ostrel {

namespace {

constexpr char16_t kEventSource16[] = u"Kelvo Ostrel Event Manager";
constexpr std::uint32_t kDisplayNameId = 128;
constexpr std::uint32_t kEventTypes = 7; // error, warning, information
// The database writer reports in category 10, so the source declares ten.
constexpr std::uint32_t kCategoryCount = 10;

bool IsBlock(const Platform::CoClassInfo& info) { return info.categoryCount > 1; }

class COstrelWatchModule final : public CModule {
public:
    using CModule::CModule;

    void Init() override
    {
        CModule::Init();
        SetLockingModule(this);
    }
    void Term() override
    {
        SetLockingModule(nullptr);
        CModule::Term();
    }
    HRESULT RegisterServer() override
    {
        const HRESULT hr =
            RegisterModuleEventSource(Path(), kEventSource16, kDisplayNameId, kEventTypes, kCategoryCount, false);
        if (Platform::FAILED(hr)) {
            Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"The event source \"Kelvo Ostrel Event Manager\" "
                                                                   u"could not be registered"))
                                          .Get());
            return hr;
        }
        return RegisterClassesNeedingContext(IsBlock);
    }
    HRESULT UnregisterServer() override
    {
        if (const HRESULT hr = UnregisterClassesNeedingContext(IsBlock); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(kEventSource16);
    }
};

HRESULT CreateEventManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return CEventManager::CreateInstance(nullptr, riid, ppv);
}

const Platform::CategoryInfo* const kActiveObject[] = {&CategoryInfo_CATID_KelvoActiveObjects};
const Platform::CategoryInfo* const kBlock[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                &CategoryInfo_CATID_KelvoServiceBlocks};

constexpr Platform::CoClassInfo kEventManager{Platform::MakeGuid("{795F5C13-B6DB-46B0-81CC-884DC7AD7A72}"),
                                              u"KELvo.Ostrel.EventManager.1", u"KELvo.Ostrel.EventManager",
                                              u"Kelvo Ostrel Event Manager", kActiveObject, 1};
constexpr Platform::CoClassInfo kCallEventFilter{
    Platform::MakeGuid("{FD3607FD-0CB9-4904-8A6A-849F16EF66E9}"), u"KELvo.Switchboard.CallEventFilters.RQFilter.1",
    u"KELvo.Switchboard.CallEventFilters.RQFilter", u"Stop call if there is only Zezuzo Rodoredur and its owner in hub",
    kActiveObject, 1};
constexpr Platform::CoClassInfo kRecordBlock{Platform::MakeGuid("{9BE26516-5AB5-47D9-8068-C6F1B947F169}"),
                                             u"KELvo.ServiceBlock.Ostrel.Record.1", u"KELvo.ServiceBlock.Ostrel.Record",
                                             u"Ostrel Record Service Block", kBlock, 3};
constexpr Platform::CoClassInfo kMarkForRecordBlock{
    Platform::MakeGuid("{18B91DD7-2DFF-4675-8312-F5984B9AF733}"), u"KELvo.ServiceBlock.Ostrel.MarkForRecord.1",
    u"KELvo.ServiceBlock.Ostrel.MarkForRecord", u"Ostrel MarkForRecord Service Block", kBlock, 3};

const ObjectMapEntry kObjects[] = {
    {&kEventManager, CreateEventManager, RegistryScript<100>},
    {&kCallEventFilter, CreateCallEventFilter, RegistryScript<206>},
    {&kRecordBlock, BlockCreator<CRecordBlock>, RegistryScript<209>},
    {&kMarkForRecordBlock, BlockCreator<CMarkForRecordBlock>, RegistryScript<210>},
};

constinit COstrelWatchModule g_module(kObjects);

} // namespace

CModule& OstrelWatchModule() { return g_module; }

} // namespace KELvo::Ostrel

namespace KELvo::ServiceBlocks {

CModule& BlockModule() { return KELvo::Ostrel::g_module; }

} // namespace KELvo::ServiceBlocks
