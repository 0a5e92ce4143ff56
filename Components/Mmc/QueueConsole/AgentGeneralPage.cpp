/*
 * Builds the agent sheet's general page and carries its values between the controls and the data
 * object that the sheet's pages share. Loading runs from the data through an AgentGeneralView into
 * the widgets; storing goes the same way back, and the page's Commit then saves the data.
 * MakeAgentPages creates that one data object and gives it to all three pages, so a save from one
 * page acts on the same object the others edit.
 */
#include "Components/Mmc/QueueConsole/AgentPages.h"
#include "Components/Mmc/QueueConsole/GeneralPageViews.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

namespace KELvo::QueueConsole {

namespace {

// Whole days of the stored dates (day 0 is 30 December 1899) as calendar dates.
const QDate kDayZero(1899, 12, 30);

} // namespace

// Creates and connects the controls without filling them; the values come with LoadPage.
CPageAgentGeneral::CPageAgentGeneral(std::shared_ptr<CAgentPageData> data)
    : CQueueConsolePage(235, IDS_PAGE_GENERAL), data_(std::move(data))
{
    auto* layout = new QGridLayout(this);
    name_ = IconAndName(layout, 2, 295, 40, 2);

    login_ = TextEdit(1006, 40);
    login_->setReadOnly(true);
    layout->addWidget(BuddyLabel(IDS_LBL_LOGIN, login_, this), 1, 0);
    layout->addWidget(login_, 1, 1, 1, 2);

    // The date picker's own check box: unchecked shows no date.
    dateShown_ = new QCheckBox(this);
    dateShown_->setObjectName(QStringLiteral("1107.shown"));
    hireDate_ = new QDateEdit(this);
    hireDate_->setObjectName(QStringLiteral("1107"));
    hireDate_->setCalendarPopup(true);
    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(dateShown_);
    dateRow->addWidget(hireDate_, 1);
    layout->addWidget(BuddyLabel(IDS_LBL_HIRE_DATE, hireDate_, this), 2, 0);
    layout->addLayout(dateRow, 2, 1, 1, 2);

    // Both buttons have the page as parent, and Qt makes radio buttons with the same parent
    // exclude each other. Another one placed directly on the page would join this pair.
    agent_ = new QRadioButton(PageText(IDS_RADIO_AGENT), this);
    agent_->setObjectName(QStringLiteral("212"));
    worker_ = new QRadioButton(PageText(IDS_RADIO_KNOWLEDGE_WORKER), this);
    worker_->setObjectName(QStringLiteral("213"));
    layout->addWidget(agent_, 3, 1);
    layout->addWidget(worker_, 3, 2);

    auto* scenarios = new QGroupBox(PageText(IDS_GRP_PERSONAL_SCENARIOS), this);
    auto* scenarioGrid = new QGridLayout(scenarios);
    incoming_ = TextEdit(1009, 10);
    outgoing_ = TextEdit(1010, 10);
    scenarioGrid->addWidget(new QLabel(PageText(IDS_LBL_INCOMING_NUMBER), scenarios), 0, 0);
    scenarioGrid->addWidget(incoming_, 0, 1);
    scenarioGrid->addWidget(new QLabel(PageText(IDS_LBL_OUTGOING_NUMBER), scenarios), 1, 0);
    scenarioGrid->addWidget(outgoing_, 1, 1);
    layout->addWidget(scenarios, 4, 0, 1, 3);

    auto* times = new QGroupBox(PageText(IDS_GRP_TIME_SETTINGS), this);
    auto* timeGrid = new QGridLayout(times);
    timeoutOn_ = new QCheckBox(PageText(IDS_CHK_NO_ANSWER_TIMEOUT), times);
    timeoutOn_->setObjectName(QStringLiteral("211"));
    // NumberEdit returns the edit field and passes the cell around it back through the last
    // argument. The cell is what goes into the grid and what gets enabled or disabled.
    timeout_ = NumberEdit(1108, 1109, 3, 2, 999, &timeoutCell_);
    adjust_ = new QCheckBox(PageText(IDS_CHK_ADJUST_WRAPUP), times);
    adjust_->setObjectName(QStringLiteral("1035"));
    percent_ = NumberEdit(1110, 1111, 3, 1, 999, &percentCell_);
    timeGrid->addWidget(timeoutOn_, 0, 0);
    timeGrid->addWidget(timeoutCell_, 0, 1);
    timeGrid->addWidget(adjust_, 1, 0);
    timeGrid->addWidget(percentCell_, 1, 1);
    timeGrid->addWidget(new QLabel(PageText(IDS_LBL_WRAPUP_PERCENT), times), 1, 2);
    layout->addWidget(times, 5, 0, 1, 3);
    layout->setRowStretch(6, 1);

    // Qt emits clicked for the user's action and not for setChecked, so loading the page does not
    // run this. Unticking clears the timeout in the shared data at once, before StorePage, while
    // the text in the field stays.
    connect(timeoutOn_, &QCheckBox::clicked, this, [this](bool checked) {
        ApplyEnableRules();
        if (!checked) data_->noAnswerTimeout = 0;
        MarkModified();
    });
    connect(adjust_, &QCheckBox::clicked, this, [this] {
        ApplyEnableRules();
        MarkModified();
    });
    connect(agent_, &QRadioButton::clicked, this, [this] { MarkModified(); });
    connect(worker_, &QRadioButton::clicked, this, [this] { MarkModified(); });
    connect(dateShown_, &QCheckBox::clicked, this, [this] {
        hireDate_->setEnabled(dateShown_->isChecked());
        MarkModified();
    });
    connect(hireDate_, &QDateEdit::dateChanged, this, [this] { MarkModified(); });
    TrackEdits();
}

// Nothing is left to do here, as the constructor has set up the controls.
void CPageAgentGeneral::SetupControls() {}

void CPageAgentGeneral::LoadPage()
{
    // The data must be loaded before the view is made, because the view is filled from it.
    data_->Load(0);
    const AgentGeneralView view = AgentGeneralView::Load(*data_);
    name_->setText(QString::fromStdU16String(view.name));
    login_->setText(QString::fromStdU16String(view.login));
    dateShown_->setChecked(view.hireDate.has_value());
    // Stored day 2 shows as 1 January 1900. Without a date the picker shows today but is disabled,
    // and StorePage goes by the check box, so today's date is not stored by accident.
    hireDate_->setDate(view.hireDate ? kDayZero.addDays(*view.hireDate) : QDate::currentDate());
    hireDate_->setEnabled(view.hireDate.has_value());
    timeout_->setText(QString::fromStdU16String(view.timeout));
    percent_->setText(QString::fromStdU16String(view.percent));
    incoming_->setText(QString::fromStdU16String(view.incoming));
    outgoing_->setText(QString::fromStdU16String(view.outgoing));
    adjust_->setChecked(view.adjustWrapup);
    timeoutOn_->setChecked(view.timeoutOn);
    (view.knowledgeWorker ? worker_ : agent_)->setChecked(true);
    // setChecked does not emit clicked, so the cells have to be brought in line by hand once both
    // boxes are set.
    ApplyEnableRules();
}

void CPageAgentGeneral::ApplyEnableRules()
{
    timeoutCell_->setEnabled(timeoutOn_->isChecked());
    percentCell_->setEnabled(adjust_->isChecked());
}

void CPageAgentGeneral::StorePage()
{
    // The view starts out fresh, so a field that is not filled in here would reach the data with
    // its initial value instead of the loaded one.
    AgentGeneralView view;
    view.name = name_->text().toStdU16String();
    view.login = login_->text().toStdU16String();
    // The PIN has no control: it goes back as it came.
    view.pin = data_->pin;
    // The reverse of the sum in LoadPage: 1 January 1900 goes back as 2. An unticked box leaves
    // the date empty.
    if (dateShown_->isChecked()) view.hireDate = static_cast<std::int32_t>(kDayZero.daysTo(hireDate_->date()));
    view.incoming = incoming_->text().toStdU16String();
    view.outgoing = outgoing_->text().toStdU16String();
    view.knowledgeWorker = !agent_->isChecked();
    view.timeoutOn = timeoutOn_->isChecked();
    view.timeout = timeout_->text().toStdU16String();
    view.adjustWrapup = adjust_->isChecked();
    view.percent = percent_->text().toStdU16String();
    // This changes the shared data in memory; saving is left to Commit.
    view.Store(*data_);
}

std::vector<ConsoleUi::CBasePageEx*> MakeAgentPages(CObjConfiguration& model, const std::u16string& agentId)
{
    auto data = std::make_shared<CAgentPageData>(model, agentId);
    StatusListBinding statuses;
    // The callbacks hold a plain pointer, so the data must live as long as the page that calls
    // them. The shared pointer is therefore passed to that page along with them.
    CAgentPageData* raw = data.get();
    statuses.load = [raw] { raw->Load(2); };
    // The return type is spelled out because a lambda would otherwise return a copy, and changes
    // to the list would not reach the shared data.
    statuses.ids = [raw]() -> std::vector<std::int32_t>& { return raw->statusIds; };
    // Adds its bit and keeps flags that are already set.
    statuses.markChanged = [raw] { raw->flags |= kChanged; };
    statuses.save = [raw] { return raw->Save(); };
    // The function keeps no hold on the new pages, so the caller has to take them over.
    return {new CPageAgentGeneral(data), new CPageAgentQueues(data),
            new CStatusListPage(239, IDS_PAGE_STATUSES, IDS_LBL_STATUSES_BY_AGENT, model, std::move(statuses), data)};
}

} // namespace KELvo::QueueConsole
