#include "Components/ScenarioEditor/FlowStepUnknown/UnknownState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStepUnknown/FlowStepUnknownStrings.h"

namespace KELvo::Unknown {

void CAAUnknown::LoadData(const Bstr& data)
{
    if (data.IsNull()) {
        m_data = Bstr();
        return;
    }
    // A BSTR's text ends at its first zero character, as every reader of it sees it.
    const std::u16string_view text = data.View();
    m_data = Bstr(text.substr(0, text.find(u'\0')));
}

Bstr CAAUnknown::GetHardDisplayName(std::int32_t)
{
    return LoadModuleString(IDS_UNKNOWN);
}

} // namespace KELvo::Unknown
