/*
 * Builds the pages for the configuration-wide settings: general defaults and two status lists.
 * MakeSettingsPages creates one CSettingsPageData that the pages share, each loading its own part,
 * 0, 1 or 2. The general page passes its values through a SettingsGeneralView in both directions.
 * The status pages work through a StatusListBinding, callbacks that let one page class serve
 * either list.
 */
#include "Components/Mmc/QueueConsole/GeneralPageViews.h"
#include "Components/Mmc/QueueConsole/QueueConsolePages.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

namespace KELvo::QueueConsole {

namespace {

// The root's General page (238): the configuration-wide defaults and what the agents'
// desktops do on a lost connection and on a request.
class CPageConnectionGeneral final : public CQueueConsolePage {
public:
    explicit CPageConnectionGeneral(std::shared_ptr<CSettingsPageData> data)
        : CQueueConsolePage(238, IDS_PAGE_GENERAL), data_(std::move(data))
    {
        auto* layout = new QGridLayout(this);
        name_ = IconAndName(layout, 0, 1035, 64, 1);
        // Shows a fixed caption set in LoadPage; StorePage does not read it.
        name_->setReadOnly(true);

        auto* queues = new QGroupBox(PageText(IDS_GRP_DEFAULT_QUEUE), this);
        auto* queueGrid = new QGridLayout(queues);
        queueOutgoing_ = TextEdit(1011, 10);
        queueGrid->addWidget(BuddyLabel(IDS_LBL_DEFAULT_QUEUE_OUTGOING, queueOutgoing_, queues), 0, 0);
        queueGrid->addWidget(queueOutgoing_, 0, 1);
        layout->addWidget(queues, 1, 0, 1, 2);

        auto* agents = new QGroupBox(PageText(IDS_GRP_DEFAULT_AGENT), this);
        auto* agentGrid = new QGridLayout(agents);
        incoming_ = TextEdit(1009, 10);
        outgoing_ = TextEdit(1010, 10);
        // Needed only to place the edit in the grid. It is not kept as a member because no rule
        // here disables it later.
        QWidget* timeoutCell = nullptr;
        timeout_ = NumberEdit(1108, 1109, 3, 2, 999, &timeoutCell);
        lostConnection_ = new QCheckBox(PageText(IDS_CHK_LOST_CONNECTION), agents);
        lostConnection_->setObjectName(QStringLiteral("1113"));
        // Both radio buttons have the same parent, so Qt makes them exclusive: checking one clears
        // the other.
        afterDistribution_ = new QRadioButton(PageText(IDS_RADIO_AFTER_DISTRIBUTION), agents);
        afterDistribution_->setObjectName(QStringLiteral("205"));
        afterConnection_ = new QRadioButton(PageText(IDS_RADIO_AFTER_CONNECTION), agents);
        afterConnection_->setObjectName(QStringLiteral("206"));
        agentGrid->addWidget(BuddyLabel(IDS_LBL_DEFAULT_AGENT_INCOMING, incoming_, agents), 0, 0);
        agentGrid->addWidget(incoming_, 0, 1);
        agentGrid->addWidget(BuddyLabel(IDS_LBL_DEFAULT_AGENT_OUTGOING, outgoing_, agents), 1, 0);
        agentGrid->addWidget(outgoing_, 1, 1);
        agentGrid->addWidget(BuddyLabel(IDS_LBL_DEFAULT_TIMEOUT, timeout_, agents), 2, 0);
        agentGrid->addWidget(timeoutCell, 2, 1);
        agentGrid->addWidget(lostConnection_, 3, 0, 1, 2);
        agentGrid->addWidget(afterDistribution_, 4, 0, 1, 2);
        agentGrid->addWidget(afterConnection_, 5, 0, 1, 2);
        layout->addWidget(agents, 2, 0, 1, 2);
        layout->setRowStretch(3, 1);
        layout->setColumnStretch(1, 1);

        // The element type is spelled out because check box and radio button pointers have no
        // common type to deduce. clicked is used since setChecked in LoadPage does not fire it.
        for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{lostConnection_, afterDistribution_, afterConnection_})
            connect(button, &QAbstractButton::clicked, this, [this] { MarkModified(); });
        TrackEdits();
    }

protected:
    void LoadPage() override
    {
        // The data must be loaded before the view is made from it.
        data_->Load(0);
        const SettingsGeneralView view = SettingsGeneralView::Load(*data_);
        name_->setText(PageText(IDS_GENERAL_SETTINGS));
        incoming_->setText(QString::fromStdU16String(view.agentIncoming));
        outgoing_->setText(QString::fromStdU16String(view.agentOutgoing));
        queueOutgoing_->setText(QString::fromStdU16String(view.queueOutgoing));
        timeout_->setText(QString::fromStdU16String(view.timeout));
        lostConnection_->setChecked(view.changeStatusOnLostConnection);
        (view.afterConnection ? afterConnection_ : afterDistribution_)->setChecked(true);
    }
    void StorePage() override
    {
        SettingsGeneralView view;
        view.agentIncoming = incoming_->text().toStdU16String();
        view.agentOutgoing = outgoing_->text().toStdU16String();
        view.queueOutgoing = queueOutgoing_->text().toStdU16String();
        view.timeout = timeout_->text().toStdU16String();
        view.changeStatusOnLostConnection = lostConnection_->isChecked();
        // One button is enough: when it is not checked, the choice is after distribution.
        view.afterConnection = afterConnection_->isChecked();
        view.Store(*data_);
    }
    bool Commit() override { return data_->Save(); }

private:
    std::shared_ptr<CSettingsPageData> data_;
    QLineEdit *name_, *queueOutgoing_, *incoming_, *outgoing_, *timeout_;
    QCheckBox* lostConnection_;
    QRadioButton *afterDistribution_, *afterConnection_;
};

// Binds a status page to one of two lists: blocking false means part 1 and agentStatuses, true
// means part 2 and blockingStatuses. The callbacks hold a raw pointer, so data must live as long
// as the binding is used.
StatusListBinding SettingsStatuses(CSettingsPageData* data, bool blocking)
{
    StatusListBinding binding;
    binding.load = [data, blocking] { data->Load(blocking ? 2 : 1); };
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // changes made through it would not reach data.
    binding.ids = [data, blocking]() -> std::vector<std::int32_t>& {
        return blocking ? data->blockingStatuses : data->agentStatuses;
    };
    // Adds the flag without clearing others already set in the shared data.
    binding.markChanged = [data] { data->flags |= kChanged; };
    binding.save = [data] { return data->Save(); };
    return binding;
}

} // namespace

// The pages have no parent yet and are handed to the caller as raw pointers; the model is only
// referred to. The status pages receive the shared pointer beside their binding because the
// binding itself does not own the data.
std::vector<ConsoleUi::CBasePageEx*> MakeSettingsPages(CObjConfiguration& model)
{
    auto data = std::make_shared<CSettingsPageData>(model);
    return {new CPageConnectionGeneral(data),
            new CStatusListPage(241, IDS_PAGE_STATUSES, IDS_LBL_STATUSES_BY_AGENT, model, SettingsStatuses(data.get(), false), data),
            new CStatusListPage(242, IDS_PAGE_BLOCKING_STATUSES, IDS_LBL_STATUSES_BLOCKED, model,
                                SettingsStatuses(data.get(), true), data)};
}

} // namespace KELvo::QueueConsole
