/*
 * Builds the property pages of the play-waiting-time action and carries its script between the
 * action and a plain text edit. LoadGeneral copies the script into the page and FieldsToControls
 * shows it; ControlsToFields reads the edit back and SaveGeneral returns the text to the action.
 * The script has two forms on this path: carriage return and line feed in the fields, line feed
 * alone in the edit.
 */
#include "Components/ScenarioEditor/FlowStepQueue/PlayWaitTimePages.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>

namespace KELvo::Queue {

namespace {
constexpr int kBitmap16 = 707;
constexpr int kBitmap32 = 706;
constexpr int kIcon = 695;

class CPlayWaitTimePages final : public CQueueStatePages<CAAPlayWaitTime, CPlayWaitTimeGeneralPage> {
public:
    CPlayWaitTimePages() : CQueueStatePages(kBitmap16, kBitmap32) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CAAPlayWaitTime& state, std::int32_t real) const override
    {
        // A negative index stands for the action itself, 0 to 3 for its four fixed transitions;
        // any other index gets no page.
        if (real < 0) return {new CPlayWaitTimeGeneralPage(&state)};
        if (real < 4) return {new CSimpleTransitionGeneralPage(&state, real, kIcon)};
        return {};
    }
    void LoadGeneral(CAAPlayWaitTime& state, CPlayWaitTimeGeneralPage& page) const override { page.Script = state.Script; }
    void SaveGeneral(CAAPlayWaitTime& state, CPlayWaitTimeGeneralPage& page) const override { state.Script = page.Script; }
};

} // namespace

void InstallPlayWaitTimePages()
{
    FlowStep::InstallStateViews(typeid(CAAPlayWaitTime), std::make_unique<CPlayWaitTimePages>());
}

CPlayWaitTimeGeneralPage::CPlayWaitTimeGeneralPage(CStateInterface* state) : CSimpleGeneralPage(state, kIcon, kDialogId)
{
    auto* label = new QLabel(QueueText(IDS_Q_SCRIPT_LABEL), this);
    script_ = new QPlainTextEdit(this);
    script_->setObjectName(QStringLiteral("353"));
    script_->setLineWrapMode(QPlainTextEdit::NoWrap);
    script_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setBuddy(script_);
    Grid()->addWidget(label, 3, 0, 1, 2);
    Grid()->addWidget(script_, 4, 0, 1, 2);
    MarkModifiedOnEdit(script_);
}

void CPlayWaitTimeGeneralPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    // The edit shows lines; the stored text ends each with carriage return and line feed.
    QString text = FlowStep::ToQString(Script);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // setPlainText emits its change signal before it returns, so the property has to be raised
    // before the call and lowered after it to tell a load from typing.
    script_->setProperty("loading", true);
    script_->setPlainText(text);
    script_->setProperty("loading", false);
}

void CPlayWaitTimeGeneralPage::ControlsToFields()
{
    QString text = script_->toPlainText();
    // toPlainText separates lines with line feed alone, so no carriage return gets doubled: "a\nb"
    // becomes "a\r\nb", the form FieldsToControls expects.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    Script = FlowStep::ToBstr(text);
    CSimpleGeneralPage::ControlsToFields();
}

} // namespace KELvo::Queue
