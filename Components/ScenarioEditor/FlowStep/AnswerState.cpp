#include "Components/ScenarioEditor/FlowStep/AnswerState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"

#include <QImage>

// Resources of a static library are registered by name, once, before the first use.
static void InitFlowStepImages() { Q_INIT_RESOURCE(FlowStepImages); }

namespace KELvo::FlowStep {

QImage ActionImage(const char* name, int size)
{
    static const bool registered = (InitFlowStepImages(), true);
    (void)registered;
    return QImage(QStringLiteral(":/flowstep/res/%1%2.png").arg(QLatin1String(name)).arg(size));
}

CAAAnswer::CAAAnswer()
{
    SetBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
    AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
}

Bstr CAAAnswer::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{5A0F3A29-FCBC-49b8-BCCC-1C2BF659EA82}"); }

Bstr CAAAnswer::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_ANSWER);
    if (n == 0) return LoadModuleString(IDS_ON_DEFAULT);
    return Bstr();
}

HRESULT CAAAnswer::CreatePages(IPropertySheetCallback* callback, std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    if (real != -1 && real != 0) return Platform::S_OK;
    if (!callback) return Platform::E_POINTER;
    CBasePropPage* page = nullptr;
    if (real == -1)
        page = new CActionGeneralPage(this, 0, kGeneralDialogId, QStringLiteral("Answer.htm"), ActionImage("answer", 32));
    else
        page = new CSimpleTransitionGeneralPage(this, 0, 0, ActionImage("answer", 32));
    page->Initialise();
    return callback->AddPage(page);
}

void CAAAnswer::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag)
{
    if (real == -1 && flag == 0) {
        if (auto* general = dynamic_cast<CActionGeneralPage*>(page)) LoadActionGeneralPage(*this, *general);
    } else if (real == 0) {
        if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page))
            LoadSimpleTransitionPage(*this, *transition);
    }
}

void CAAAnswer::SavePage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real == -1) {
        if (auto* general = dynamic_cast<CActionGeneralPage*>(page)) SaveActionGeneralPage(*this, *general);
    } else if (real == 0) {
        if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page))
            SaveSimpleTransitionPage(*this, *transition);
    }
}

bool CAAAnswer::ApplyPage(CPageInterface*, std::int32_t real, std::int32_t) { return ApplyCommon(real); }

} // namespace KELvo::FlowStep
