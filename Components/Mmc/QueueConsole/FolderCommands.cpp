/*
 * Picks the users who are not yet agents with a set of agent ids, and runs a deletion whose status
 * text, Escape test, question and removal are callbacks, so the loop itself needs no console.
 */
#include "Components/Mmc/QueueConsole/FolderCommands.h"

#include "Components/Mmc/QueueConsole/ItemTexts.h"

#include <unordered_set>

namespace KELvo::QueueConsole {

std::vector<const CObjKelvoUser*> ImportCandidates(const CObjConfiguration& model)
{
    std::unordered_set<std::u16string> agents;
    for (const auto& agent : model.agents)
        agents.insert(agent->id);
    std::vector<const CObjKelvoUser*> candidates;
    for (const CObjKelvoUser& user : model.users)
        if (agents.count(user.login) == 0)
            candidates.push_back(&user);
    return candidates;
}

DeletionResult RunDeletion(int count, const DeletionRun& run, Platform::EventLog::LANGID language)
{
    DeletionResult out;
    for (int k = 1; k <= count; ++k) {
        // A single item shows no progress and cannot be broken; it gets only the closing text.
        if (count > 1) {
            if (run.setStatus) {
                out.result = run.setStatus(DeletionProgress(k, count, language));
                if (Platform::FAILED(out.result))
                    return out;
            }
            // Asked before item k is deleted: with 5 items and Yes at k = 3, two are gone and
            // deleted is 2.
            if (run.escapeHeld && run.escapeHeld() && run.confirmBreak && run.confirmBreak()) {
                out.stopped = true;
                break;
            }
        }
        run.deleteItem(k - 1);
        ++out.deleted;
    }
    if (run.setStatus)
        out.result = run.setStatus(out.stopped ? DeletionCancelled(count, language) : DeletionDone(language));
    return out;
}

} // namespace KELvo::QueueConsole
