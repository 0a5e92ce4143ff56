/*
 * Supplies the property pages of the Answer action and moves values between them and the state.
 * InstallAnswerPages registers one CAnswerPages under the state's type; from then on Pages creates
 * a page, Load fills it and Save writes it back. Slot -1 stands for the action itself and slot 0
 * for its single transition. Pages gets the shown number and translates it, while Load and Save
 * are given the real one.
 */
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"

namespace KELvo::FlowStep {

namespace {

class CAnswerPages final : public CStatePages<CAAAnswer> {
public:
    CAnswerPages()
    {
        SetBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
        AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
    }

    HRESULT Pages(CAAAnswer& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        const std::int32_t real = state.RealTransition(shown);
        // A slot without a page is no error: a real number of 1, for example, returns S_OK with
        // nothing added, even when callback is null.
        if (real != -1 && real != 0) return Platform::S_OK;
        if (!callback) return Platform::E_POINTER;
        CBasePropPage* page = nullptr;
        if (real == -1)
            page = new CActionGeneralPage(&state, 0, CAAAnswer::kGeneralDialogId, QStringLiteral("Answer.htm"), ActionImage("answer", 32));
        else
            page = new CSimpleTransitionGeneralPage(&state, 0, 0, ActionImage("answer", 32));
        page->Initialise();
        return callback->AddPage(page);
    }

    void Load(CAAAnswer& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const override
    {
        // The general page is filled only when flag is 0; the transition page is filled whatever
        // the flag.
        if (real == -1 && flag == 0) {
            if (auto* general = dynamic_cast<CActionGeneralPage*>(page)) LoadActionGeneralPage(state, *general);
        } else if (real == 0) {
            // A page of another class gives null here and is left untouched.
            if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page))
                LoadSimpleTransitionPage(state, *transition);
        }
    }

    // Mirrors Load but ignores the flag, so the general page is written back in each case.
    void Save(CAAAnswer& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real == -1) {
            if (auto* general = dynamic_cast<CActionGeneralPage*>(page)) SaveActionGeneralPage(state, *general);
        } else if (real == 0) {
            if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page))
                SaveSimpleTransitionPage(state, *transition);
        }
    }
};

} // namespace

void InstallAnswerPages() { InstallStateViews(typeid(CAAAnswer), std::make_unique<CAnswerPages>()); }

} // namespace KELvo::FlowStep
