// What the Agents and Queues folders' commands decide without the console: the users that
// Import Agents offers, and the run that deletes several selected items one by one while the
// status bar shows its progress and the administrator may break it with Escape.
#pragma once
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Platform/Base/Hresult.h"
#include "Platform/EventLog/MessageTable.h"

#include <functional>
#include <string>
#include <vector>

namespace KELvo::QueueConsole {

// The registered users whose login is no agent's identifier, in the model's order.
std::vector<const CObjKelvoUser*> ImportCandidates(const CObjConfiguration& model);

struct DeletionRun {
    // Sets the console's status text; null when the console has no status bar. A failure
    // ends the run with its result.
    std::function<Platform::HRESULT(const std::u16string&)> setStatus;
    // Whether Escape is held down at this moment.
    std::function<bool()> escapeHeld;
    // The question whether to break the run; true for Yes.
    std::function<bool()> confirmBreak;
    // Deletes item k (0-based) and commits it on its own; its failure does not stop the run.
    std::function<void(int index)> deleteItem;
};

struct DeletionResult {
    Platform::HRESULT result = Platform::S_OK;
    int deleted = 0;
    bool stopped = false;
};

DeletionResult RunDeletion(int count, const DeletionRun& run, Platform::EventLog::LANGID language);

} // namespace KELvo::QueueConsole
