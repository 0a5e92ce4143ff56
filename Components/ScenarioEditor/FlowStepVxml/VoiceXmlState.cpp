#include "Components/ScenarioEditor/FlowStepVxml/VoiceXmlState.h"

#include "Components/ScenarioEditor/FlowStepVxml/FlowStepVxmlStrings.h"

namespace KELvo::Vxml {

unsigned CAAVoiceXML::ActionNameId() const { return IDS_VX_VOICEXML; }

void CAAVoiceXML::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n >= 0) return;
    // The document may live where only the server reaches it: only the text is checked.
    if (const unsigned id = FlowStep::CheckScriptPath(VoiceXMLFile, FlowStep::ScriptPathCheck::Text))
        *text = LoadModuleString(id);
}

} // namespace KELvo::Vxml
