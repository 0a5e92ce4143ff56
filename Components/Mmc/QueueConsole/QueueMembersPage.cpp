/*
 * Edits the agents of a queue: LoadPage hands the shared agent ids to the key list base, and
 * StorePage copies the edited working_ list back.
 */
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Components/Mmc/QueueConsole/QueuePages.h"
#include "Components/Mmc/QueueConsole/SelectionDialog.h"

namespace KELvo::QueueConsole {

CPageQueueParticipants::CPageQueueParticipants(std::shared_ptr<CQueuePageData> data)
    : CKeyListPage(236, IDS_PAGE_MEMBERS, IDS_LBL_AGENTS, 1021, IDS_COL_AGENT_NAME), data_(std::move(data))
{
}

void CPageQueueParticipants::LoadPage()
{
    data_->Load(1);
    LoadKeys(data_->agentIds);
}

void CPageQueueParticipants::StorePage()
{
    data_->agentIds = working_;
    data_->flags |= kChanged;
}

void CPageQueueParticipants::PrepareDialog(CSelectionDialog& dialog) const
{
    // The candidates are worked out from working_, so additions and removals not yet stored
    // already count.
    SetUpDialog(dialog, IDS_ADD_AGENTS_TITLE, ConsoleText(IDS_AVAILABLE_AGENTS), ConsoleText(IDS_SELECTED_AGENTS), 2,
                QueueMemberCandidates(data_->model, working_));
}

} // namespace KELvo::QueueConsole
