// The statistics module: the counter factories, the counter helper and the calculator, and
// the event source "CallStats", registered before any class so that a machine without the
// event-log registrar gets no half-registered module.
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/CallStats/ModuleClasses.h"
#include "Components/Acd/CallStats/StatisticsCalculator.h"
#include "Components/Acd/CallStats/StatisticsConnection.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"

namespace KELvo::CallStats {

namespace {

constexpr char16_t kEventSource[] = u"CallStats";
constexpr std::uint32_t kDisplayNameMessage = 1;
// The sum of the Windows event type bits: 1 for error, 2 for warning and 4 for information.
constexpr std::uint32_t kEventTypes = 7; // error, warning, information
constexpr std::uint32_t kEventCategories = 7;

class CCallStatsModule final : public CModule {
public:
    constexpr explicit CCallStatsModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        // The base is initialised first, so this module is announced as the locking module only
        // when it is ready for use; Term undoes the two steps in the opposite order.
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
        // A failure here returns before the base registers a class, which keeps the two
        // registrations all or nothing at this point.
        if (HRESULT hr = RegisterModuleEventSource(Path(), kEventSource, kDisplayNameMessage, kEventTypes,
                                                   kEventCategories, false);
            Platform::FAILED(hr))
            return hr;
        return CModule::RegisterServer();
    }

    HRESULT UnregisterServer() override
    {
        // The mirror of RegisterServer: the classes go first, and when that fails the event source
        // stays registered for the classes that may remain.
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr))
            return hr;
        return UnregisterModuleEventSource(kEventSource);
    }
};

// Each entry ties a class id to its creating function and the number of its registry script, so a
// new class needs all three here to be creatable and registered.
const ObjectMapEntry kObjects[] = {
    {&kClassCallStatsConnection, CCallStatsConnection::Create, RegistryScript<301>},
    {&kClassCallStatsCounterHelper, CCallStatsCounterHelper::Create, RegistryScript<302>},
    {&kClassXMLCounters, CXmlCountersFactory::Create, RegistryScript<303>},
    {&kClassTriggerCounters, CTriggerCountersFactory::Create, RegistryScript<304>},
    {&kClassServiceLevelCounters, CServiceLevelCountersFactory::Create, RegistryScript<305>},
    {&kClassSimpleCounterFactory, CSimpleCounterFactory::Create, RegistryScript<306>},
    {&kClassVerticalStorageCounters, CVerticalStorageCountersFactory::Create, RegistryScript<307>},
    {&kClassStatisticsCalculator, CStatisticsCalculator::Create, RegistryScript<308>},
    {&kClassTriggerCounterDurationSummator, CDurationSummatorFactory::Create, RegistryScript<309>},
    {&kClassFieldCounters, CFieldCountersFactory::Create, RegistryScript<310>},
};

// constinit demands constant initialisation, so the module exists before any dynamic initialiser
// runs. It is given a span over kObjects, not a copy, which works because the table has static
// storage too.
constinit CCallStatsModule g_module(kObjects);

} // namespace

} // namespace KELvo::CallStats

KELVO_MODULE(KELvo::CallStats::g_module)
