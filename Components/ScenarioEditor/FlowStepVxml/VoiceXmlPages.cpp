/*
 * Describes the VoiceXML action's views to the shared return-value pages: pictures, labels, file
 * filter, dialog ids and help topics. InstallVoiceXmlPages gathers them in one ReturnValueViews
 * and registers the resulting pages under the type of CAAVoiceXML.
 */
#include "Components/ScenarioEditor/FlowStepVxml/VoiceXmlPages.h"

#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/ScriptFilePages.h"
#include "Components/ScenarioEditor/FlowStepVxml/FlowStepVxmlStrings.h"
#include "Components/ScenarioEditor/FlowStepVxml/VoiceXmlState.h"

// Kept outside the namespace because Q_INIT_RESOURCE does not work inside one.
static void InitVoiceXmlImages() { Q_INIT_RESOURCE(FlowStepVxmlImages); }

namespace KELvo::Vxml {

namespace {

QImage Picture(int size) { return QImage(QStringLiteral(":/flowstepvxml/res/voicexml%1.png").arg(size)); }

QString TopicOf(int dialogId)
{
    return dialogId == CAAVoiceXML::kGeneralDialogId ? QStringLiteral("Standard_system_auto_attendants.htm")
                                                     : QStringLiteral("Processing_scenario_actions.htm");
}

} // namespace

void InstallVoiceXmlPages()
{
    // Must come first: the pictures in the initialiser below are read from these resources.
    InitVoiceXmlImages();
    FlowStep::ReturnValueViews views{
        Picture(16),
        Picture(32),
        {CAAVoiceXML::kGeneralDialogId, IDS_RV_LABEL_VOICEXML_FILE, IDS_RV_BUTTON_BROWSE, false,
         FlowStep::ScriptPathCheck::Text, IDS_VX_FILTER},
        CAAVoiceXML::kReturnDialogId,
        &TopicOf,
        QStringLiteral("..\\..\\..\\Help\\Reference\\FlowStepVxmlHelp"),
    };
    FlowStep::InstallStateViews(typeid(CAAVoiceXML),
                                std::make_unique<FlowStep::CReturnValuePages<CAAVoiceXML>>(std::move(views)));
}

} // namespace KELvo::Vxml
