#include "Components/ScenarioEditor/FlowStepQueue/WaitOutbound.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace KELvo::Queue {

namespace {
constexpr int kBitmap16 = 696;
constexpr int kBitmap32 = 697;
constexpr int kIcon = 694;
constexpr int kLow = 1;
constexpr int kHigh = 100000;
} // namespace

CAAWaitOutboundConnection::CAAWaitOutboundConnection()
{
    SetBitmaps(QueueImage(kBitmap16, 16), QueueImage(kBitmap32, 32));
    AddTransitionBitmaps(QueueImage(kBitmap16, 16), QueueImage(kBitmap32, 32));
}

Bstr CAAWaitOutboundConnection::GetHardDisplayName(std::int32_t n)
{
    static constexpr unsigned kNames[] = {IDS_Q_CONNECTED,        IDS_Q_NO_ANSWER, IDS_Q_BUSY,
                                          IDS_Q_CONNECTION_ERROR, IDS_Q_DISCONNECT_DETECTION,
                                          IDS_Q_FAX,              IDS_Q_ANSWERING_MACHINE};
    if (n < 0) return QueueString(IDS_Q_WAIT_OUTBOUND);
    if (n < 7) return QueueString(kNames[n]);
    return Bstr();
}

bool CAAWaitOutboundConnection::IsTransitionEnabled(std::int32_t real)
{
    if (real == kFax) return DetectFax;
    if (real == kAnsweringMachine) return DetectAnsweringMachine;
    return real >= 0 && real < kFax;
}

void CAAWaitOutboundConnection::WriteValues(CNamedValues& values) const
{
    values.PutInt(u"AnsweringMachineDetectionTimeout", AnsweringMachineDetectionTimeout);
    values.PutBool(u"DetectAnsweringMachine", DetectAnsweringMachine);
    values.PutBool(u"DetectFax", DetectFax);
    values.PutInt(u"FaxDetectionTimeout", FaxDetectionTimeout);
    values.PutInt(u"MaxSpeechDuration", MaxSpeechDuration);
    values.PutInt(u"MaxSpeechPause", MaxSpeechPause);
    values.PutInt(u"MinSpeechDuration", MinSpeechDuration);
}

void CAAWaitOutboundConnection::ReadValues(const CNamedValues& values)
{
    const COutboundSettings d;
    AnsweringMachineDetectionTimeout =
        values.GetInt(u"AnsweringMachineDetectionTimeout", d.AnsweringMachineDetectionTimeout);
    DetectAnsweringMachine = values.GetBool(u"DetectAnsweringMachine", d.DetectAnsweringMachine);
    DetectFax = values.GetBool(u"DetectFax", d.DetectFax);
    FaxDetectionTimeout = values.GetInt(u"FaxDetectionTimeout", d.FaxDetectionTimeout);
    MaxSpeechDuration = values.GetInt(u"MaxSpeechDuration", d.MaxSpeechDuration);
    MaxSpeechPause = values.GetInt(u"MaxSpeechPause", d.MaxSpeechPause);
    MinSpeechDuration = values.GetInt(u"MinSpeechDuration", d.MinSpeechDuration);
}

std::vector<FlowStep::CBasePropPage*> CAAWaitOutboundConnection::MakePages(std::int32_t real)
{
    if (real < 0) return {new CWaitOutboundConnectionGeneralPage(this)};
    if (real < 7) return {new CSimpleTransitionGeneralPage(this, real, kIcon)};
    return {};
}

void CAAWaitOutboundConnection::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<CWaitOutboundConnectionGeneralPage*>(page)) {
            FlowStep::LoadActionGeneralPage(*this, *general);
            static_cast<COutboundSettings&>(*general) = *this;
        }
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::LoadSimpleTransitionPage(*this, *transition);
    }
}

void CAAWaitOutboundConnection::SavePage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        auto* general = dynamic_cast<CWaitOutboundConnectionGeneralPage*>(page);
        if (!general) return;
        FlowStep::SaveActionGeneralPage(*this, *general);
        const FlowStep::TransitionFlags before = GetTransitionFlags();
        static_cast<COutboundSettings&>(*this) = *general;
        const FlowStep::TransitionFlags after = GetTransitionFlags();
        MarkTransitionChange(kFax, before, after);
        MarkTransitionChange(kAnsweringMachine, before, after);
        NotifyDisabledTransitions(after);
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::SaveSimpleTransitionPage(*this, *transition);
    }
}

CWaitOutboundConnectionGeneralPage::CWaitOutboundConnectionGeneralPage(CStateInterface* state)
    : CSimpleGeneralPage(state, kIcon, kDialogId)
{
    fax_ = new QCheckBox(QueueText(IDS_Q_DETECT_FAX), this);
    fax_->setObjectName(QStringLiteral("361"));
    Grid()->addWidget(fax_, 3, 0, 1, 2);
    faxTimeout_ = AddField(4, IDS_Q_FAX_TIMEOUT, 362, 363);
    machine_ = new QCheckBox(QueueText(IDS_Q_DETECT_AM), this);
    machine_->setObjectName(QStringLiteral("366"));
    Grid()->addWidget(machine_, 5, 0, 1, 2);
    detection_ = AddField(6, IDS_Q_AM_DURATION, 364, 365);
    minSpeech_ = AddField(7, IDS_Q_SPEECH_FROM, 367, 368);
    maxSpeech_ = AddField(8, IDS_Q_SPEECH_TO, 369, 370);
    pause_ = AddField(9, IDS_Q_SPEECH_PAUSE, 371, 372);
    for (QCheckBox* box : {fax_, machine_})
        connect(box, &QCheckBox::clicked, this, [this] {
            UpdateEnabled();
            SetModified(true);
        });
    UpdateEnabled();
}

CNumberEdit* CWaitOutboundConnectionGeneralPage::AddField(int row, unsigned label, int editId, int spinId)
{
    auto* caption = new QLabel(QueueText(label), this);
    auto* field = new CNumberEdit(this, editId, spinId, 9, kLow, kHigh, 100);
    caption->setBuddy(field->Edit());
    Grid()->addWidget(caption, row, 0);
    Grid()->addWidget(field, row, 1);
    connect(field, &CNumberEdit::Changed, this, [this] { SetModified(true); });
    return field;
}

QLineEdit* CWaitOutboundConnectionGeneralPage::Field(int id) const
{
    return findChild<QLineEdit*>(QString::number(id));
}

void CWaitOutboundConnectionGeneralPage::UpdateEnabled()
{
    faxTimeout_->setEnabled(fax_->isChecked());
    for (CNumberEdit* field : {detection_, minSpeech_, maxSpeech_, pause_}) field->setEnabled(machine_->isChecked());
}

void CWaitOutboundConnectionGeneralPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    fax_->setChecked(DetectFax);
    machine_->setChecked(DetectAnsweringMachine);
    faxTimeout_->SetValue(FaxDetectionTimeout);
    detection_->SetValue(AnsweringMachineDetectionTimeout);
    minSpeech_->SetValue(MinSpeechDuration);
    maxSpeech_->SetValue(MaxSpeechDuration);
    pause_->SetValue(MaxSpeechPause);
    UpdateEnabled();
}

void CWaitOutboundConnectionGeneralPage::ControlsToFields()
{
    DetectFax = fax_->isChecked();
    DetectAnsweringMachine = machine_->isChecked();
    // The exchange order of the page: a field without a number ends it there.
    if (!ReadIntField(faxTimeout_->Edit(), FaxDetectionTimeout)) return;
    if (!ReadIntField(detection_->Edit(), AnsweringMachineDetectionTimeout)) return;
    if (!ReadIntField(maxSpeech_->Edit(), MaxSpeechDuration)) return;
    if (!ReadIntField(minSpeech_->Edit(), MinSpeechDuration)) return;
    if (!ReadIntField(pause_->Edit(), MaxSpeechPause)) return;
    CSimpleGeneralPage::ControlsToFields();
}

bool CWaitOutboundConnectionGeneralPage::ValidatePage()
{
    if (fax_->isChecked() && !CheckIntField(this, faxTimeout_->Edit(), kLow, kHigh)) return false;
    if (!machine_->isChecked()) return true;
    for (CNumberEdit* field : {detection_, pause_, maxSpeech_, minSpeech_})
        if (!CheckIntField(this, field->Edit(), kLow, kHigh)) return false;
    std::int32_t detection = 0, minSpeech = 0, maxSpeech = 0, pause = 0;
    ParseInt(detection_->Edit()->text(), &detection);
    ParseInt(minSpeech_->Edit()->text(), &minSpeech);
    ParseInt(maxSpeech_->Edit()->text(), &maxSpeech);
    ParseInt(pause_->Edit()->text(), &pause);
    if (minSpeech > maxSpeech) {
        ShowQueueMessage(this, QueueText(IDS_Q_MAX_LESS_MIN));
        minSpeech_->Edit()->setFocus();
        return false;
    }
    if (std::int64_t{pause} + maxSpeech > detection) {
        ShowQueueMessage(this, QueueText(IDS_Q_DETECTION_TOO_SHORT));
        detection_->Edit()->setFocus();
        return false;
    }
    return true;
}

} // namespace KELvo::Queue
