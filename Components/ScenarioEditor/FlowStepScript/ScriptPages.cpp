/*
 * Joins the script action to the shared return-value pages: it fills one set of views with
 * pictures, dialog ids, strings and a help function, and registers it under the type of
 * CAAScripting.
 */
#include "Components/ScenarioEditor/FlowStepScript/ScriptPages.h"

#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/ScriptFilePages.h"
#include "Components/ScenarioEditor/FlowStepScript/FlowStepScriptStrings.h"
#include "Components/ScenarioEditor/FlowStepScript/ScriptState.h"

// Q_INIT_RESOURCE declares a function, so it has to be used outside any namespace.
static void InitScriptImages() { Q_INIT_RESOURCE(FlowStepScriptImages); }

namespace KELvo::Script {

namespace {

QImage Picture(int size) { return QImage(QStringLiteral(":/flowstepscript/res/script%1.png").arg(size)); }

// The dialog id is ignored: one topic serves every page.
QString TopicOf(int) { return QStringLiteral("Script.htm"); }

} // namespace

void InstallScriptPages()
{
    // Has to come before Picture, which would otherwise give null images.
    InitScriptImages();
    FlowStep::ReturnValueViews views{
        Picture(16),
        Picture(32),
        {CAAScripting::kGeneralDialogId, IDS_RV_LABEL_SCRIPT_FILE, IDS_RV_BUTTON_FIND, true,
         FlowStep::ScriptPathCheck::Exists, IDS_SC_FILTER},
        CAAScripting::kReturnDialogId,
        &TopicOf,
        QStringLiteral("..\\..\\..\\Help\\Reference\\FlowStepScriptHelp"),
    };
    FlowStep::InstallStateViews(typeid(CAAScripting),
                                std::make_unique<FlowStep::CReturnValuePages<CAAScripting>>(std::move(views)));
}

} // namespace KELvo::Script
