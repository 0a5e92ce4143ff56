#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Components/Mmc/QueueConsole/QueuePages.h"
#include "Components/Mmc/QueueConsole/SelectionDialog.h"

#include <algorithm>

namespace KELvo::QueueConsole {

CPageQueueParticipants::CPageQueueParticipants(std::shared_ptr<CQueuePageData> data)
    : CListPage(236, IDS_PAGE_MEMBERS, IDS_LBL_AGENTS, 1021, IDS_COL_AGENT_NAME), data_(std::move(data))
{
}

void CPageQueueParticipants::LoadPage()
{
    data_->Load(1);
    working_ = data_->agentIds;
    Fill();
    UpdateButtons();
}

void CPageQueueParticipants::StorePage()
{
    data_->agentIds = working_;
    data_->flags |= kChanged;
}

void CPageQueueParticipants::RemoveKey(const std::u16string& key)
{
    if (const auto at = std::find(working_.begin(), working_.end(), key); at != working_.end()) working_.erase(at);
}

void CPageQueueParticipants::PrepareDialog(CSelectionDialog& dialog) const
{
    dialog.SetTitle(ConsoleText(IDS_ADD_AGENTS_TITLE));
    dialog.SetAvailableCaption(ConsoleText(IDS_AVAILABLE_AGENTS));
    dialog.SetSelectedCaption(ConsoleText(IDS_SELECTED_AGENTS));
    dialog.SetIconIndex(2);
    std::vector<CSelectionDialog::Entry> entries;
    for (const ListRow& row : QueueMemberCandidates(data_->model, working_)) entries.push_back({row.key, row.name});
    dialog.SetEntries(std::move(entries));
}

void CPageQueueParticipants::AppendKeys(const std::vector<std::u16string>& keys)
{
    working_.insert(working_.end(), keys.begin(), keys.end());
}

} // namespace KELvo::QueueConsole
