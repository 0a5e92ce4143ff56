#include "Components/ScenarioEditor/FlowStepQueue/StatusMap.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"

namespace KELvo::Queue {

void CStatusMap::Load(Acd::IACDConnection* connection)
{
    Platform::Variant states;
    CheckComResult(connection->GetRegisteredStates2(type_, &states));
    if (states.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT) || !states.Array())
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - vtArray.vt == (VT_ARRAY|VT_VARIANT)");
    const auto data = states.Array()->Elements();
    for (std::size_t i = 0; i < data.size(); i += 3) {
        if (data[i].Type() != Platform::VT_BSTR)
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - data[i].vt == VT_BSTR");
        if (i + 1 >= data.size() || data[i + 1].Type() != Platform::VT_BSTR)
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - data[i+1].vt == VT_BSTR");
        const QString name = FlowStep::ToQString(data[i].Str());
        if (!Accepts(name)) continue;
        entries_[name].DisplayName = FlowStep::ToQString(data[i + 1].Str());
    }
}

} // namespace KELvo::Queue
