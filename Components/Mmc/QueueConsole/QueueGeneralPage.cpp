/*
 * Shows one queue's general settings for editing and builds the pages of the queue sheet. LoadPage
 * fills the controls from the CQueuePageData that the pages share, StorePage writes them back, and
 * Commit then saves that data. The algorithm list works through choices_, whose records hold
 * edited settings until StorePage copies the chosen one. ApplyEnableRules derives the enabled
 * state of the dependent controls and has to run after a load and after each change they depend
 * on.
 */
#include "Components/Mmc/QueueConsole/ErrorInfoDialog.h"
#include "Components/Mmc/QueueConsole/GeneralPageViews.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Components/Mmc/QueueConsole/QueuePages.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace KELvo::QueueConsole {

namespace {

// A type other than 0, 1 or 2 gives an empty string, so the type field stays blank.
QString QueueTypeText(std::int32_t type)
{
    switch (type) {
    case 0: return PageText(IDS_QUEUE_TYPE_INBOUND);
    case 1: return PageText(IDS_QUEUE_TYPE_OUTBOUND);
    case 2: return PageText(IDS_QUEUE_TYPE_PREDICTIVE);
    default: return {};
    }
}

} // namespace

// Builds and wires the controls; their values come with LoadPage. The catalogue is held by
// reference and must outlive the page.
CPageQueueGeneral::CPageQueueGeneral(std::shared_ptr<CQueuePageData> data, CAlgorithmCatalogue& catalogue)
    : CQueueConsolePage(233, IDS_PAGE_GENERAL), data_(std::move(data)), catalogue_(catalogue)
{
    auto* layout = new QGridLayout(this);
    name_ = IconAndName(layout, 4, 295, 40, 2);

    type_ = TextEdit(214, 64);
    type_->setReadOnly(true);
    layout->addWidget(BuddyLabel(IDS_LBL_QUEUE_TYPE, type_, this), 1, 0);
    layout->addWidget(type_, 1, 1, 1, 2);

    state_ = new QComboBox(this);
    state_->setObjectName(QStringLiteral("1022"));
    layout->addWidget(BuddyLabel(IDS_LBL_PROCESSING_STATE, state_, this), 2, 0);
    layout->addWidget(state_, 2, 1, 1, 2);

    algorithm_ = new QComboBox(this);
    algorithm_->setObjectName(QStringLiteral("1021"));
    properties_ = new QPushButton(PageText(IDS_BTN_PROPERTIES), this);
    properties_->setObjectName(QStringLiteral("1033"));
    layout->addWidget(BuddyLabel(IDS_LBL_ALGORITHM, algorithm_, this), 3, 0);
    layout->addWidget(algorithm_, 3, 1);
    layout->addWidget(properties_, 3, 2);

    restrict_ = new QCheckBox(PageText(IDS_CHK_RESTRICT_AGENTS), this);
    restrict_->setObjectName(QStringLiteral("1096"));
    layout->addWidget(restrict_, 4, 0, 1, 3);
    // The number of agents keeps its own digits rule (a paste is stripped, not refused).
    limitCell_ = new QWidget(this);
    auto* limitRow = new QHBoxLayout(limitCell_);
    limitRow->setContentsMargins(0, 0, 0, 0);
    limitRow->setSpacing(0);
    limit_ = new QLineEdit(limitCell_);
    limit_->setObjectName(QStringLiteral("1097"));
    limit_->setMaxLength(3);
    limit_->setFixedWidth(60);
    auto* limitSpin = new CUpDown(limit_, 1, 999, limitCell_);
    limitSpin->setObjectName(QStringLiteral("1098"));
    limitRow->addWidget(limit_);
    limitRow->addWidget(limitSpin);
    limitRow->addStretch();
    layout->addWidget(BuddyLabel(IDS_LBL_AGENT_COUNT, limit_, this), 5, 0);
    layout->addWidget(limitCell_, 5, 1, 1, 2);

    auto* times = new QGroupBox(PageText(IDS_GRP_TIME_SETTINGS), this);
    auto* timeGrid = new QGridLayout(times);
    timeoutOn_ = new QCheckBox(PageText(IDS_CHK_NO_ANSWER_TIMEOUT), times);
    timeoutOn_->setObjectName(QStringLiteral("211"));
    // The spin reaches 32000: the edit takes as many digits.
    timeout_ = NumberEdit(1108, 1109, 5, 2, 32000, &timeoutCell_);
    changeState_ = new QCheckBox(PageText(IDS_CHK_CHANGE_STATE_ON_TIMEOUT), times);
    changeState_->setObjectName(QStringLiteral("1111"));
    wrapupOn_ = new QCheckBox(PageText(IDS_CHK_WRAPUP_TIME), times);
    wrapupOn_->setObjectName(QStringLiteral("1112"));
    wrapup_ = NumberEdit(1103, 1104, 4, 0, 9999, &wrapupCell_);
    // The suggested limit has no check box, so ApplyEnableRules leaves its cell alone.
    suggested_ = NumberEdit(1101, 1102, 3, 10, 999, &suggestedCell_);
    timeGrid->addWidget(timeoutOn_, 0, 0);
    timeGrid->addWidget(timeoutCell_, 0, 1);
    timeGrid->addWidget(changeState_, 1, 0, 1, 2);
    timeGrid->addWidget(wrapupOn_, 2, 0);
    timeGrid->addWidget(wrapupCell_, 2, 1);
    timeGrid->addWidget(BuddyLabel(IDS_LBL_SUGGESTED_LIMIT, suggested_, times), 3, 0);
    timeGrid->addWidget(suggestedCell_, 3, 1);
    layout->addWidget(times, 6, 0, 1, 3);
    layout->setRowStretch(7, 1);
    layout->setColumnStretch(1, 1);

    // clicked fires for the user's action and not for setChecked, so LoadPage can set the boxes
    // without marking the page modified.
    connect(restrict_, &QCheckBox::clicked, this, [this](bool checked) {
        MarkModified();
        QueueGeneralView view;
        // The temporary view supplies the limit text for a ticked box. Clearing the box leaves the
        // old text in the edit, which is then disabled.
        view.ToggleRestrict(*data_, checked);
        if (checked) limit_->setText(QString::fromStdU16String(view.agentLimit));
        ApplyEnableRules();
    });
    connect(limit_, &QLineEdit::textChanged, this, [this] { AgentLimitEdited(); });
    connect(algorithm_, &QComboBox::currentIndexChanged, this, [this] {
        MarkModified();
        ApplyEnableRules();
    });
    connect(state_, &QComboBox::currentIndexChanged, this, [this] { MarkModified(); });
    connect(changeState_, &QCheckBox::clicked, this, [this] { MarkModified(); });
    for (QCheckBox* box : {timeoutOn_, wrapupOn_})
        connect(box, &QCheckBox::clicked, this, [this] {
            MarkModified();
            ApplyEnableRules();
        });
    connect(properties_, &QPushButton::clicked, this, [this] { EditAlgorithmSettings(); });
    TrackEdits();
}

void CPageQueueGeneral::LoadPage()
{
    data_->Load(0);
    CObjConfiguration& model = data_->model;
    // An unknown queue leaves the controls and choices_ untouched.
    if (!model.FindQueue(data_->queueId)) return;
    const QueueGeneralView view = QueueGeneralView::Load(*data_);
    name_->setText(QString::fromStdU16String(view.name));

    catalogue_.LoadAlgorithms();
    choices_.emplace(catalogue_.Entries(), data_->algorithmId, data_->algorithmSettings);
    // Without the blocker, filling the list would fire currentIndexChanged and mark an untouched
    // page modified. It also holds back the enable rules, hence the explicit call at the end.
    const QSignalBlocker algorithms(algorithm_);
    // Items are added in record order and carry the record's index, so the index from Initial fits
    // the combo box directly.
    for (std::size_t i = 0; i < choices_->Records().size(); ++i)
        algorithm_->addItem(QString::fromStdU16String(choices_->Records()[i].displayName), static_cast<int>(i));
    algorithm_->setCurrentIndex(choices_->Initial());

    // By name; the default status stands for 0.
    std::vector<std::pair<std::u16string, std::int32_t>> states;
    for (const auto& [id, stateName] : model.agentStates) states.emplace_back(stateName, id);
    std::stable_sort(states.begin(), states.end());
    const QSignalBlocker stateSignals(state_);
    // With processingState 0 and readyStatusId 3, the entry with id 3 is selected, and a later
    // StorePage writes 3 instead of 0.
    const std::int32_t shownState = data_->processingState != 0 ? data_->processingState : model.readyStatusId;
    for (const auto& [stateName, id] : states) {
        state_->addItem(QString::fromStdU16String(stateName), id);
        if (id == shownState) state_->setCurrentIndex(state_->count() - 1);
    }
    // A combo box selects its first item by itself as items are added. If no entry has the wanted
    // id, that selection is cleared so that StorePage does not write a status nobody chose.
    if (state_->count() && state_->itemData(state_->currentIndex()).toInt() != shownState) state_->setCurrentIndex(-1);

    restrict_->setChecked(view.restrictAgents);
    limit_->setText(QString::fromStdU16String(view.agentLimit));
    timeout_->setText(QString::fromStdU16String(view.timeout));
    timeoutOn_->setChecked(view.timeoutOn);
    suggested_->setText(QString::fromStdU16String(view.suggestedLimit));
    wrapup_->setText(QString::fromStdU16String(view.wrapup));
    changeState_->setChecked(view.changeStateOnTimeout);
    wrapupOn_->setChecked(view.wrapupOn);
    type_->setText(QueueTypeText(data_->queueType));
    ApplyEnableRules();
}

// Null means that nothing is loaded or selected. The pointer leads into choices_ and is valid only
// until LoadPage builds that anew.
CAlgorithmChoices::Record* CPageQueueGeneral::ChosenAlgorithm()
{
    if (!choices_ || algorithm_->currentIndex() < 0) return nullptr;
    return &choices_->At(algorithm_->currentData().toInt());
}

// Null when nothing is chosen or the catalogue has no entry for the record's id. Otherwise the
// pointer is borrowed from the entry, and callers must not release it.
Acd::IACDAlgorithmInfo* CPageQueueGeneral::ChosenInfo()
{
    const CAlgorithmChoices::Record* record = ChosenAlgorithm();
    const AlgorithmEntry* entry = record ? catalogue_.FindAlgorithm(record->id) : nullptr;
    return entry ? entry->object.Get() : nullptr;
}

// Properties needs an algorithm object that answers the query and reports settings; a failed call
// counts as having none. Disabling limitCell_ takes the limit's edit and spin together.
void CPageQueueGeneral::ApplyEnableRules()
{
    Platform::VARIANT_BOOL has = Platform::VARIANT_FALSE;
    Acd::IACDAlgorithmInfo* info = ChosenInfo();
    properties_->setEnabled(info && Platform::SUCCEEDED(info->get_HasSettings(&has)) && has != Platform::VARIANT_FALSE);
    limitCell_->setEnabled(restrict_->isChecked());
    timeoutCell_->setEnabled(timeoutOn_->isChecked());
    wrapupCell_->setEnabled(wrapupOn_->isChecked());
}

// Cleans the limit after the text has changed: pasting 1a2 leaves 12, puts the caret where
// KeepDigits says and beeps. If nothing was removed the field is not rewritten, so the user's
// caret stays put.
void CPageQueueGeneral::AgentLimitEdited()
{
    if (stripping_) return;
    MarkModified();
    const DigitsOnly kept = KeepDigits(limit_->text().toStdU16String());
    if (!kept.removed) return;
    // setText emits textChanged and enters this method again; the flag makes that inner call
    // return at once.
    stripping_ = true;
    limit_->setText(QString::fromStdU16String(kept.text));
    limit_->setCursorPosition(static_cast<int>(kept.caret));
    stripping_ = false;
    Platform::Ui::Prompter().Beep();
}

// The new settings stay in the record, not in data_, until StorePage runs, so they survive
// switching to another algorithm and back.
void CPageQueueGeneral::EditAlgorithmSettings()
{
    CAlgorithmChoices::Record* record = ChosenAlgorithm();
    Acd::IACDAlgorithmInfo* info = ChosenInfo();
    if (!record || !info) return;
    // One row per agent of the queue's data: the identifier and the display name; a row of
    // an agent that is gone stays empty.
    const std::vector<ListRow> agents = AlgorithmAgentRows(data_->model, data_->agentIds);
    const auto count = static_cast<Platform::ULONG>(agents.size());
    Platform::SafeArray rows(Platform::VT_VARIANT, {{count, 0}, {2, 0}});
    for (Platform::ULONG i = 0; i < count; ++i) {
        if (agents[i].key.empty()) continue;
        rows.Put({static_cast<Platform::LONG>(i), 0}, Platform::Variant(Platform::Bstr(agents[i].key)));
        rows.Put({static_cast<Platform::LONG>(i), 1}, Platform::Variant(Platform::Bstr(agents[i].name)));
    }
    const Platform::Variant context = Platform::Variant::FromArray(std::move(rows));
    // EditSettings reads and may replace this separate string; the record changes only if the call
    // succeeds and reports a change.
    Platform::Bstr settings(record->settings);
    Platform::VARIANT_BOOL changed = Platform::VARIANT_FALSE;
    // The algorithm's own errors leave its settings as they were.
    if (Platform::SUCCEEDED(info->EditSettings(static_cast<std::int32_t>(winId()), context, &settings, &changed)) &&
        changed != Platform::VARIANT_FALSE) {
        MarkModified();
        record->settings = settings.Str();
    }
}

// The algorithm and the processing state go to data_ directly, the other values through the view.
// With nothing selected in one of the two lists, data_ keeps the value it already holds.
void CPageQueueGeneral::StorePage()
{
    QueueGeneralView view;
    view.name = name_->text().toStdU16String();
    view.restrictAgents = restrict_->isChecked();
    view.agentLimit = limit_->text().toStdU16String();
    view.timeoutOn = timeoutOn_->isChecked();
    view.timeout = timeout_->text().toStdU16String();
    view.changeStateOnTimeout = changeState_->isChecked();
    view.wrapupOn = wrapupOn_->isChecked();
    view.wrapup = wrapup_->text().toStdU16String();
    view.suggestedLimit = suggested_->text().toStdU16String();
    view.Store(*data_);
    if (const CAlgorithmChoices::Record* record = ChosenAlgorithm()) {
        data_->algorithmId = record->id;
        data_->algorithmSettings = record->settings;
    }
    if (state_->currentIndex() >= 0) data_->processingState = state_->currentData().toInt();
}

// The pages are created without a parent and handed to the caller as raw pointers. They own the
// data jointly, but the model and the catalogue are only referred to and must outlive them.
std::vector<ConsoleUi::CBasePageEx*> MakeQueuePages(CObjConfiguration& model, const std::u16string& queueId,
                                                    CAlgorithmCatalogue& catalogue)
{
    auto data = std::make_shared<CQueuePageData>(model, queueId);
    // The callback lives inside data, so it captures only the model's address. Capturing data
    // itself would make the object keep itself alive.
    CObjConfiguration* configuration = &model;
    data->showError = [configuration](const std::u16string& errorText) {
        CDlgErrorInfo dialog(errorText, *configuration, QApplication::activeWindow());
        Platform::Ui::Prompter().RunDialog(dialog);
    };
    return {new CPageQueueGeneral(data, catalogue), new CPageQueueParticipants(data), new CPageQueueIntegration(data)};
}

} // namespace KELvo::QueueConsole
