/*
 * Shows the queues an agent belongs to and writes the edited list back to the sheet's shared data.
 * Loading hands the stored ids to the base list page, and StorePage replaces them with the working
 * keys.
 */
#include "Components/Mmc/QueueConsole/AgentPages.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Components/Mmc/QueueConsole/SelectionDialog.h"

namespace KELvo::QueueConsole {

CPageAgentQueues::CPageAgentQueues(std::shared_ptr<CAgentPageData> data)
    : CKeyListPage(237, IDS_PAGE_MEMBER_OF, IDS_LBL_QUEUES, 1018, IDS_COL_QUEUE_NAME), data_(std::move(data))
{
    SetRowImage(4);
}

void CPageAgentQueues::LoadPage()
{
    data_->Load(1);
    LoadKeys(data_->queueIds);
}

void CPageAgentQueues::StorePage()
{
    // Marks the data as changed for the save that Commit makes later.
    data_->flags |= kChanged;
    data_->queueIds = working_;
}

void CPageAgentQueues::PrepareDialog(CSelectionDialog& dialog) const
{
    // No list captions: both stay blank.
    SetUpDialog(dialog, IDS_ADD_QUEUES_TITLE, u"", u"", 4, AgentQueueCandidates(data_->model, working_));
}

} // namespace KELvo::QueueConsole
