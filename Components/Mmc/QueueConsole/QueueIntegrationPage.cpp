/*
 * Edits a queue's two web page addresses and its outgoing number. LoadPage copies the three texts
 * out of the shared CQueuePageData, and StorePage puts them back for Commit to save.
 */
#include "Components/Mmc/QueueConsole/ConsoleImages.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Components/Mmc/QueueConsole/QueuePages.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

namespace KELvo::QueueConsole {

CPageQueueIntegration::CPageQueueIntegration(std::shared_ptr<CQueuePageData> data)
    : CQueueConsolePage(240, IDS_PAGE_INTEGRATION), data_(std::move(data))
{
    auto* layout = new QVBoxLayout(this);
    auto* web = new QGroupBox(PageText(IDS_GRP_WEB_INTEGRATION), this);
    auto* webGrid = new QGridLayout(web);
    auto* icon = new QLabel(web);
    icon->setObjectName(QStringLiteral("208"));
    icon->setPixmap(ConsoleImage(10, 32));
    queuePage_ = TextEdit(1105, 255);
    callPage_ = TextEdit(1106, 255);
    webGrid->addWidget(icon, 0, 0, 4, 1);
    webGrid->addWidget(new QLabel(PageText(IDS_LBL_QUEUE_PAGE_ADDRESS), web), 0, 1);
    webGrid->addWidget(queuePage_, 1, 1);
    webGrid->addWidget(new QLabel(PageText(IDS_LBL_CALL_PAGE_ADDRESS), web), 2, 1);
    webGrid->addWidget(callPage_, 3, 1);
    layout->addWidget(web);
    auto* scenarios = new QGroupBox(PageText(IDS_GRP_CALL_SCENARIOS), this);
    auto* scenarioGrid = new QGridLayout(scenarios);
    outgoing_ = TextEdit(1010, 10);
    scenarioGrid->addWidget(new QLabel(PageText(IDS_LBL_QUEUE_OUTGOING), scenarios), 0, 0);
    scenarioGrid->addWidget(outgoing_, 0, 1);
    layout->addWidget(scenarios);
    layout->addStretch();
    TrackEdits();
}

void CPageQueueIntegration::LoadPage()
{
    // This page asks for part 2 of the shared data, where General asks for 0 and Members for 1.
    // The call comes first because the fields below are read from what it loads.
    data_->Load(2);
    // If the model does not know the queue, the edits keep their present text.
    if (!data_->model.FindQueue(data_->queueId)) return;
    queuePage_->setText(QString::fromStdU16String(data_->queuePageAddress));
    callPage_->setText(QString::fromStdU16String(data_->callPageAddress));
    outgoing_->setText(QString::fromStdU16String(data_->outgoingNumber));
}

void CPageQueueIntegration::StorePage()
{
    data_->queuePageAddress = queuePage_->text().toStdU16String();
    data_->callPageAddress = callPage_->text().toStdU16String();
    data_->outgoingNumber = outgoing_->text().toStdU16String();
    // Set on each store without comparing the texts. The |= keeps flags that are already set in
    // the shared data.
    data_->flags |= kChanged;
}

} // namespace KELvo::QueueConsole
