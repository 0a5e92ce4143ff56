// What the client cases share: a server starter that is always running and a line of the
// user locator in one call.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Platform/Service/ServiceManager.h"
#include "Platform/Service/ServiceStatus.h"

namespace KELvo::LineGate::Tests {

using Platform::Bstr;

// The machine's services as far as the manager asks: the starter is running.
class RunningStarter final : public Platform::Service::ServiceManager {
public:
    Platform::Service::ServiceStatus Query(std::string_view) override
    {
        Platform::Service::ServiceStatus s;
        s.currentState = Platform::Service::SERVICE_RUNNING;
        return s;
    }
    void Start(std::string_view) override {}
    Platform::Service::ServiceStatus Control(std::string_view name, Platform::DWORD) override { return Query(name); }
    void Install(const Platform::Service::UnitDefinition&) override {}
    void Remove(std::string_view) override {}
};

inline LmLineInfo Line(LM_LINEKIND kind, const char16_t* number, const char16_t* description, const char16_t* id,
                const char16_t* owner)
{
    LmLineInfo line;
    line.Kind = kind;
    line.strDialableNumber = Bstr(number);
    line.strDescription = Bstr(description);
    line.strLineId = Bstr(id);
    line.strCurrentOwner = Bstr(owner);
    return line;
}

} // namespace KELvo::LineGate::Tests
