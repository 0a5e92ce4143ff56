#include "Components/ScenarioEditor/FlowStepQueue/Callback.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Components/ScenarioEditor/FlowStepQueue/ScriptPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace KELvo::Queue {

namespace {
constexpr int kBitmap16 = 709;
constexpr int kBitmap32 = 708;
constexpr int kIcon = 696;
constexpr int kQueueImage = 242;
} // namespace

const Bstr& BuiltInValidationScript()
{
    static const Bstr script(u"' CallBackNumber - глобальная переменная,\n"
                             u"' содержащая номер телефона\n"
                             u"ValidateNumber = true");
    return script;
}

CAACallback::CAACallback()
{
    SetBitmaps(QueueImage(kBitmap16, 16), QueueImage(kBitmap32, 32));
    AddTransitionBitmaps(QueueImage(kBitmap16, 16), QueueImage(kBitmap32, 32));
}

Bstr CAACallback::GetHardDisplayName(std::int32_t n)
{
    static constexpr unsigned kNames[] = {IDS_Q_CALLBACK_SCHEDULED, IDS_Q_NUMBER_EMPTY, IDS_Q_NUMBER_INVALID};
    if (n < 0) return QueueString(IDS_Q_CALLBACK);
    if (n < 3) return QueueString(kNames[n]);
    return Bstr();
}

void CAACallback::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n < 0 && QueueID.Length() == 0) *text = QueueString(IDS_Q_NO_CALLBACK_QUEUE);
}

void CAACallback::WriteValues(CNamedValues& values) const
{
    values.PutBool(u"Confirm", Confirm);
    values.PutString(u"Prefix", Prefix);
    values.PutString(u"QueueID", QueueID);
    values.PutInt(u"Remove", Remove);
    values.PutString(u"Script", Script);
    values.PutInt(u"Type", Type);
}

void CAACallback::ReadValues(const CNamedValues& values)
{
    Confirm = values.GetBool(u"Confirm", false);
    Prefix = values.GetString(u"Prefix", Bstr());
    QueueID = values.GetString(u"QueueID", Bstr());
    Remove = values.GetInt(u"Remove", 0);
    Script = values.GetString(u"Script", BuiltInValidationScript());
    Type = values.GetInt(u"Type", kCallerId);
}

std::vector<FlowStep::CBasePropPage*> CAACallback::MakePages(std::int32_t real)
{
    if (real < 0) return {new CCallbackGeneralPage(this), new CScriptPage(this, real)};
    if (real < 3) return {new CSimpleTransitionGeneralPage(this, real, kIcon)};
    return {};
}

void CAACallback::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag)
{
    if (real >= 0) {
        if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page))
            FlowStep::LoadSimpleTransitionPage(*this, *transition);
    } else if (flag == 1) {
        if (auto* script = dynamic_cast<CScriptPage*>(page)) script->SetScript(Script);
    } else if (auto* general = dynamic_cast<CCallbackGeneralPage*>(page)) {
        FlowStep::LoadActionGeneralPage(*this, *general);
        static_cast<CDataCallback&>(*general) = *this;
    }
}

void CAACallback::SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag)
{
    if (real >= 0) {
        if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page))
            FlowStep::SaveSimpleTransitionPage(*this, *transition);
    } else if (flag == 1) {
        if (auto* script = dynamic_cast<CScriptPage*>(page)) Script = script->GetScript();
    } else if (auto* general = dynamic_cast<CCallbackGeneralPage*>(page)) {
        FlowStep::SaveActionGeneralPage(*this, *general);
        // The script is the second page's; the general page only carries it along.
        const Bstr script = Script;
        static_cast<CDataCallback&>(*this) = *general;
        Script = script;
    }
}

// ---- the general page

CCallbackGeneralPage::CCallbackGeneralPage(CStateInterface* state) : CSimpleGeneralPage(state, kIcon, kDialogId)
{
    auto* queueLabel = new QLabel(QueueText(IDS_Q_QUEUE_LABEL), this);
    queueBox_ = new QComboBox(this);
    queueBox_->setObjectName(QStringLiteral("275"));
    queueLabel->setBuddy(queueBox_);
    callerId_ = new QRadioButton(QueueText(IDS_Q_CALLBACK_CALLER_ID), this);
    callerId_->setObjectName(QStringLiteral("356"));
    entered_ = new QRadioButton(QueueText(IDS_Q_CALLBACK_ENTERED), this);
    entered_->setObjectName(QStringLiteral("358"));
    // Not a group: a stored type other than the two shows neither button chosen.
    callerId_->setAutoExclusive(false);
    entered_->setAutoExclusive(false);
    confirm_ = new QCheckBox(QueueText(IDS_Q_CONFIRM_CALLBACK), this);
    confirm_->setObjectName(QStringLiteral("366"));
    auto* removeLabel = new QLabel(QueueText(IDS_Q_REMOVE), this);
    remove_ = new CNumberEdit(this, 354, 360, 5, 0, 99, 1);
    removeLabel->setBuddy(remove_->Edit());
    auto* prefixLabel = new QLabel(QueueText(IDS_Q_ADD_PREFIX), this);
    prefix_ = new QLineEdit(this);
    prefix_->setObjectName(QStringLiteral("336"));
    prefix_->setMaxLength(99);
    prefixLabel->setBuddy(prefix_);

    auto* removeRow = new QHBoxLayout;
    removeRow->addWidget(removeLabel);
    removeRow->addWidget(remove_);
    removeRow->addWidget(new QLabel(QueueText(IDS_Q_FIRST_DIGITS), this));
    removeRow->addStretch();
    Grid()->addWidget(queueLabel, 0, 0);
    Grid()->addWidget(queueBox_, 0, 1);
    Grid()->addWidget(callerId_, 1, 0, 1, 2);
    Grid()->addWidget(confirm_, 2, 0, 1, 2);
    Grid()->addLayout(removeRow, 3, 0, 1, 2);
    Grid()->addWidget(entered_, 4, 0, 1, 2);
    Grid()->addWidget(prefixLabel, 5, 0);
    Grid()->addWidget(prefix_, 5, 1);
    Grid()->setColumnStretch(1, 1);

    connect(remove_, &CNumberEdit::Changed, this, [this] { Changed(); });
    connect(prefix_, &QLineEdit::textEdited, this, [this] { Changed(); });
    connect(queueBox_, &QComboBox::activated, this, [this] { Changed(); });
    connect(callerId_, &QRadioButton::clicked, this, [this] {
        ShowType(kCallerId);
        Changed();
    });
    connect(entered_, &QRadioButton::clicked, this, [this] {
        ShowType(kEntered);
        Changed();
    });
    connect(confirm_, &QCheckBox::clicked, this, [this] { SetModified(true); });
}

void CCallbackGeneralPage::InitPage()
{
    ReadQueues();
    CSimpleGeneralPage::InitPage();
}

void CCallbackGeneralPage::ReadQueues()
{
    const QImage image = QueueImage(kQueueImage, 16);
    try {
        distributor_ = OpenDistributorQueues();
        std::vector<CQueueEntry> queues;
        ReadQueueCollection(distributor_.Queues.Get(), queues);
        SortQueuesByName(queues);
        queues_ = std::move(queues);
    } catch (const Platform::ComError& error) {
        // The page stays usable without queues (none read before the failure is shown);
        // saving then keeps the stored one.
        queues_.clear();
        ReportError(panel_, IDS_Q_CANNOT_OPEN_CALLBACK, error, this);
        return;
    }
    for (std::size_t i = 0; i < queues_.size(); ++i)
        queueBox_->addItem(QPixmap::fromImage(image), FlowStep::ToQString(queues_[i].DisplayName),
                           static_cast<qulonglong>(i));
    UpdateEnabled();
}

void CCallbackGeneralPage::ShowType(std::int32_t type)
{
    callerId_->setChecked(type == kCallerId);
    entered_->setChecked(type == kEntered);
}

void CCallbackGeneralPage::UpdateEnabled()
{
    const bool callerId = callerId_->isChecked();
    confirm_->setEnabled(callerId);
    remove_->setEnabled(callerId);
}

void CCallbackGeneralPage::Changed()
{
    UpdateEnabled();
    SetModified(true);
}

void CCallbackGeneralPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    int selected = -1;
    const QString wanted = FlowStep::ToQString(QueueID);
    for (const CQueueEntry& queue : queues_) {
        if (FlowStep::ToQString(queue.QueueID) == wanted) {
            // The first item of that name, as the box finds it.
            selected = queueBox_->findText(FlowStep::ToQString(queue.DisplayName), Qt::MatchExactly);
            break;
        }
    }
    queueBox_->setCurrentIndex(selected);
    remove_->Edit()->setText(QString::number(static_cast<std::uint32_t>(Remove)));
    prefix_->setText(FlowStep::ToQString(Prefix));
    confirm_->setChecked(Confirm);
    ShowType(Type);
    UpdateEnabled();
}

void CCallbackGeneralPage::ControlsToFields()
{
    const int index = queueBox_->currentIndex();
    if (index >= 0) QueueID = queues_[queueBox_->itemData(index).toULongLong()].QueueID;
    bool ok = false;
    const std::uint32_t remove = remove_->Edit()->text().trimmed().toUInt(&ok);
    Remove = ok ? static_cast<std::int32_t>(remove) : 0;
    Prefix = FlowStep::ToBstr(prefix_->text());
    if (callerId_->isChecked())
        Type = kCallerId;
    else if (entered_->isChecked())
        Type = kEntered;
    Confirm = confirm_->isChecked();
    CSimpleGeneralPage::ControlsToFields();
}

bool CCallbackGeneralPage::ValidatePage() { return CheckIntField(this, remove_->Edit(), 0, 99); }

} // namespace KELvo::Queue
