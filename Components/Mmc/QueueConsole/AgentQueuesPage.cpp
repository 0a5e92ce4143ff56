#include "Components/Mmc/QueueConsole/AgentPages.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Components/Mmc/QueueConsole/SelectionDialog.h"

#include <algorithm>

namespace KELvo::QueueConsole {

CPageAgentQueues::CPageAgentQueues(std::shared_ptr<CAgentPageData> data)
    : CListPage(237, IDS_PAGE_MEMBER_OF, IDS_LBL_QUEUES, 1018, IDS_COL_QUEUE_NAME), data_(std::move(data))
{
}

void CPageAgentQueues::LoadPage()
{
    data_->Load(1);
    working_ = data_->queueIds;
    Fill();
    UpdateButtons();
}

void CPageAgentQueues::StorePage()
{
    data_->flags |= kChanged;
    data_->queueIds = working_;
}

void CPageAgentQueues::RemoveKey(const std::u16string& key)
{
    if (const auto at = std::find(working_.begin(), working_.end(), key); at != working_.end()) working_.erase(at);
}

void CPageAgentQueues::PrepareDialog(CSelectionDialog& dialog) const
{
    // No list captions: both stay blank.
    dialog.SetTitle(ConsoleText(IDS_ADD_QUEUES_TITLE));
    dialog.SetAvailableCaption(u"");
    dialog.SetSelectedCaption(u"");
    dialog.SetIconIndex(4);
    std::vector<CSelectionDialog::Entry> entries;
    for (const ListRow& row : AgentQueueCandidates(data_->model, working_)) entries.push_back({row.key, row.name});
    dialog.SetEntries(std::move(entries));
}

void CPageAgentQueues::AppendKeys(const std::vector<std::u16string>& keys)
{
    working_.insert(working_.end(), keys.begin(), keys.end());
}

} // namespace KELvo::QueueConsole
