#include "Components/ScenarioEditor/FlowStepQueue/WaitOutboundPages.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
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

class CWaitOutboundPages final
    : public CQueueStatePages<CAAWaitOutboundConnection, CWaitOutboundConnectionGeneralPage> {
public:
    CWaitOutboundPages() : CQueueStatePages(kBitmap16, kBitmap32) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CAAWaitOutboundConnection& state, std::int32_t real) const override
    {
        if (real < 0) return {new CWaitOutboundConnectionGeneralPage(&state)};
        if (real < 7) return {new CSimpleTransitionGeneralPage(&state, real, kIcon)};
        return {};
    }
    void LoadGeneral(CAAWaitOutboundConnection& state, CWaitOutboundConnectionGeneralPage& page) const override
    {
        static_cast<COutboundSettings&>(page) = state;
    }
    void SaveGeneral(CAAWaitOutboundConnection& state, CWaitOutboundConnectionGeneralPage& page) const override
    {
        state.ApplySettings(page);
    }
};

} // namespace

void InstallWaitOutboundPages()
{
    FlowStep::InstallStateViews(typeid(CAAWaitOutboundConnection), std::make_unique<CWaitOutboundPages>());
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
