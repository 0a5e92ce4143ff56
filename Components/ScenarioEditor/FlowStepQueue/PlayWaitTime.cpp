#include "Components/ScenarioEditor/FlowStepQueue/PlayWaitTime.h"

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
} // namespace

const Bstr& BuiltInWaitTimeScript()
{
    static const Bstr script(u"'Built-in algorithms:\r\n"
                             u"\r\n"
                             u"'By average wait time of 100 last calls\r\n"
                             u"'GetWaitTime = GetWaitTimeByAverageWaitTime( )\r\n"
                             u"\r\n"
                             u"'By average handling time of 100 last calls\r\n"
                             u"GetWaitTime = GetWaitTimeByAverageHandlingTime( position )\r\n");
    return script;
}

CAAPlayWaitTime::CAAPlayWaitTime()
{
    SetBitmaps(QueueImage(kBitmap16, 16), QueueImage(kBitmap32, 32));
    AddTransitionBitmaps(QueueImage(kBitmap16, 16), QueueImage(kBitmap32, 32));
}

Bstr CAAPlayWaitTime::GetHardDisplayName(std::int32_t n)
{
    static constexpr unsigned kNames[] = {IDS_Q_PLAYED, IDS_Q_NOT_ESTIMATED, IDS_Q_NOT_PLAYED_CONNECTING,
                                          IDS_Q_NOT_PLAYED_NO_AGENTS};
    if (n < 0) return QueueString(IDS_Q_PLAY_WAIT_TIME);
    if (n < 4) return QueueString(kNames[n]);
    return Bstr();
}

void CAAPlayWaitTime::WriteValues(CNamedValues& values) const { values.PutString(u"script", Script); }

void CAAPlayWaitTime::ReadValues(const CNamedValues& values)
{
    Script = values.GetString(u"script", BuiltInWaitTimeScript());
}

std::vector<FlowStep::CBasePropPage*> CAAPlayWaitTime::MakePages(std::int32_t real)
{
    if (real < 0) return {new CPlayWaitTimeGeneralPage(this)};
    if (real < 4) return {new CSimpleTransitionGeneralPage(this, real, kIcon)};
    return {};
}

void CAAPlayWaitTime::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<CPlayWaitTimeGeneralPage*>(page)) {
            FlowStep::LoadActionGeneralPage(*this, *general);
            general->Script = Script;
        }
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::LoadSimpleTransitionPage(*this, *transition);
    }
}

void CAAPlayWaitTime::SavePage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<CPlayWaitTimeGeneralPage*>(page)) {
            FlowStep::SaveActionGeneralPage(*this, *general);
            Script = general->Script;
        }
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::SaveSimpleTransitionPage(*this, *transition);
    }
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
    script_->setProperty("loading", true);
    script_->setPlainText(text);
    script_->setProperty("loading", false);
}

void CPlayWaitTimeGeneralPage::ControlsToFields()
{
    QString text = script_->toPlainText();
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    Script = FlowStep::ToBstr(text);
    CSimpleGeneralPage::ControlsToFields();
}

} // namespace KELvo::Queue
