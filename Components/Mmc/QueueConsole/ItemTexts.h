// What the Agents and Queues folders show: the five column texts of an agent or queue item,
// the name of a queue created in the folder, and the status texts of a selection and of a
// deletion run. Queues hidden from the administrator (PSN) are left out of every text.
#pragma once
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Platform/EventLog/MessageTable.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace KELvo::QueueConsole {

// Images of the small and large strips that the items show.
inline constexpr int kAgentImage = 2, kKnowledgeWorkerImage = 11, kQueueImage = 4;
// The scope nodes' images: the root, the Agents and the Queues folder.
inline constexpr int kRootImage = 10, kAgentsFolderImage = 1, kQueuesFolderImage = 3;

struct ItemColumns {
    std::u16string text[5];
    int image = 0;
    bool found = false; // false: the object is no longer in the model
};

// The display name of an algorithm id, empty when the catalogue does not know it.
using AlgorithmName = std::function<std::u16string(std::u16string_view algorithmId)>;

// Name, login, extension, number of queues, queue names.
ItemColumns AgentItemColumns(CObjConfiguration& model, std::u16string_view agentId,
                             Platform::EventLog::LANGID language);
// Name, algorithm, number of agents (deleted agents counted), agent limit, agent names. The
// image follows the queue type (inbound 4, outbound 5, predictive 6); another type keeps
// `image`.
ItemColumns QueueItemColumns(CObjConfiguration& model, std::u16string_view queueId, const AlgorithmName& algorithmName,
                             int image, Platform::EventLog::LANGID language);

// "New queue", or the first of "New queue1", "New queue2" ... that no queue is named.
std::u16string NewQueueName(const CObjConfiguration& model, Platform::EventLog::LANGID language);

// Status texts: several items selected in a folder; item k of n being deleted; a run
// stopped by the user; a run done.
std::u16string SelectionStatus(std::u16string_view folderName, int count, Platform::EventLog::LANGID language);
std::u16string DeletionProgress(int k, int n, Platform::EventLog::LANGID language);
std::u16string DeletionCancelled(int n, Platform::EventLog::LANGID language);
std::u16string DeletionDone(Platform::EventLog::LANGID language);

} // namespace KELvo::QueueConsole

namespace KELvo::QueueConsole {

// The root's name: the caption, with the computer in brackets when one is named.
std::u16string RootDisplayName(std::u16string_view computer, Platform::EventLog::LANGID language);
// The root's message view when the server cannot be reached: the address ("<local
// computer>" when none is named) and the failure's text.
std::u16string RootConnectFailedText(std::u16string_view computer, std::u16string_view error,
                                     Platform::EventLog::LANGID language);
// The help topic of a page: the auto-attendant topic for the queue General page (233),
// the administration tools' topic for every other.
std::u16string_view PageHelpTopic(int dialogId);
// The about box's version: "major.minor (Build build.revision)", " DEBUG" appended for a
// debug build.
std::u16string SnapinVersionText(unsigned major, unsigned minor, unsigned build, unsigned revision, bool debug);

} // namespace KELvo::QueueConsole
