// The evaluator's module: the evaluator and the facade factory, and the module's event
// source, registered before any class so that a machine without the event-log registrar gets
// no half-registered module.
#include "Components/Acd/SlaEvaluator/Evaluator.h"
#include "Components/Acd/SlaEvaluator/FacadeFactory.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"

namespace KELvo::SlaEvaluator {

namespace {

constexpr char16_t kEventSource[] = u"Kelvo DUV Ezuvuvozaz Transformation Service";
constexpr std::uint32_t kDisplayNameMessage = 1;
constexpr std::uint32_t kEventTypes = 7; // error, warning, information
constexpr std::uint32_t kEventCategories = 7;

constexpr Platform::CoClassInfo kClassEvaluator{Platform::MakeGuid("{6468AF4E-6BBF-4F57-8132-0B974CD02DC0}"),
                                                u"KELvo.ACD.Statistics.Evaluator.1", u"KELvo.ACD.Statistics.Evaluator",
                                                u"CallStats Evaluator", nullptr, 0};
constexpr Platform::CoClassInfo kClassFacadeFactory{kClassTSFacadeFactory, u"KELvo.ACD.Statistics.TSFacadeFactory.1",
                                                    u"KELvo.ACD.Statistics.TSFacadeFactory", u"TSFacadeFactory Class",
                                                    nullptr, 0};

class CSlaEvaluatorModule final : public CModule {
public:
    constexpr explicit CSlaEvaluatorModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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
        if (HRESULT hr = RegisterModuleEventSource(Path(), kEventSource, kDisplayNameMessage, kEventTypes,
                                                   kEventCategories, false);
            Platform::FAILED(hr))
            return hr;
        return CModule::RegisterServer();
    }

    HRESULT UnregisterServer() override
    {
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr))
            return hr;
        return UnregisterModuleEventSource(kEventSource);
    }
};

const ObjectMapEntry kObjects[] = {
    {&kClassEvaluator, CCSSEvaluator::Create, RegistryScript<101>},
    {&kClassFacadeFactory, CTSFacadeFactory::Create, RegistryScript<102>},
};

constinit CSlaEvaluatorModule g_module(kObjects);

} // namespace

} // namespace KELvo::SlaEvaluator

KELVO_MODULE(KELvo::SlaEvaluator::g_module)
