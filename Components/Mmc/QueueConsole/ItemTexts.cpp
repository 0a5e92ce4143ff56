/*
 * Builds the texts that the folders, the root node, the status bar and the about box show. Wording
 * comes from the console's string table through ConsoleText, and FormatTableText fills in the
 * arguments, so a caller's argument order must match the order of the directives in the table
 * text. The column functions look their object up in the model by id on each call and return plain
 * strings, keeping no pointers into the model.
 */
#include "Components/Mmc/QueueConsole/ItemTexts.h"

#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/PageData.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"

#include <initializer_list>
#include <string>
#include <unordered_set>
#include <variant>

namespace KELvo::QueueConsole {

namespace {

using Arg = std::variant<std::u16string_view, int>;

// The table's status formats: "%s" and "%d" take the next argument in turn, "%%" is a
// percent sign. A missing argument leaves its directive out.
std::u16string FormatTableText(std::u16string_view format, std::initializer_list<Arg> args)
{
    // The argument's own type decides how it is printed, so "%s" and "%d" are interchangeable
    // here. For example "%d%% of %s" with 40 and "x" gives "40% of x". An unknown directive such
    // as "%q" is copied as it stands and uses up no argument.
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A percent sign at the very end has no directive after it and is copied as text, which
        // also keeps the read of the next character within the format.
        if (format[i] != u'%' || i + 1 == format.size()) {
            out.push_back(format[i]);
            continue;
        }
        const char16_t directive = format[++i];
        if (directive == u'%') {
            out.push_back(u'%');
        } else if (directive == u's' || directive == u'd') {
            if (next == args.end())
                continue;
            if (const auto* text = std::get_if<std::u16string_view>(&*next))
                out += *text;
            else
                out += DecimalText(std::get<int>(*next));
            ++next;
        } else {
            out.push_back(u'%');
            out.push_back(directive);
        }
    }
    return out;
}

std::u16string JoinNames(const std::vector<std::u16string>& names)
{
    std::u16string out;
    for (const std::u16string& name : names) {
        if (!out.empty())
            out += u", ";
        out += name;
    }
    return out;
}

} // namespace

ItemColumns AgentItemColumns(CObjConfiguration& model, std::u16string_view agentId, Platform::EventLog::LANGID language)
{
    ItemColumns columns;
    columns.image = kAgentImage;
    CObjAgent* agent = model.FindAgent(agentId);
    // The id can outlive its agent; the item then shows one explanatory text, its other columns
    // stay empty and found stays false.
    if (!agent) {
        columns.text[0] = ConsoleText(IDS_AGENT_PROBABLY_DELETED, language);
        return columns;
    }
    columns.found = true;
    columns.text[0] = agent->displayName;
    columns.text[1] = agent->id;
    columns.text[2] = agent->GetString(u"Extension");
    columns.image = agent->agentType == 3 ? kKnowledgeWorkerImage : kAgentImage;
    std::vector<std::u16string> names;
    // Hidden queues and ids without a queue are skipped before counting, so the number in column 3
    // equals the count of names in column 4.
    for (const std::u16string& id : model.QueuesOfAgent(agentId))
        if (const CObjQueue* queue = model.FindQueue(id); queue && !queue->psn)
            names.push_back(queue->displayName);
    columns.text[3] = DecimalText(static_cast<std::int64_t>(names.size()));
    columns.text[4] = JoinNames(names);
    return columns;
}

ItemColumns QueueItemColumns(CObjConfiguration& model, std::u16string_view queueId, const AlgorithmName& algorithmName,
                             int image, Platform::EventLog::LANGID language)
{
    ItemColumns columns;
    columns.image = image;
    const CObjQueue* queue = model.FindQueue(queueId);
    if (!queue) {
        columns.text[0] = ConsoleText(IDS_QUEUE_PROBABLY_DELETED, language);
        return columns;
    }
    columns.found = true;
    columns.text[0] = queue->displayName;
    // The callback may be unset; calling an empty std::function would throw, so the column is left
    // blank instead.
    if (algorithmName)
        columns.text[1] = algorithmName(queue->algorithmId);
    // Types 0 to 2 are consecutive images from kQueueImage: type 1 gives 4 + 1 = 5. The range
    // check keeps another type from picking an unrelated image.
    if (queue->queueType >= 0 && queue->queueType <= 2)
        columns.image = kQueueImage + queue->queueType;
    const std::vector<std::u16string> agents = model.AgentsOfQueue(queueId);
    // A member deleted from the configuration is still counted but has no name to show.
    columns.text[2] = DecimalText(static_cast<std::int64_t>(agents.size()));
    // Both 0 and the page's -1 for "unrestricted" are shown as unlimited.
    columns.text[3] = queue->agentLimit <= 0 ? ConsoleText(IDS_UNLIMITED, language) : DecimalText(queue->agentLimit);
    std::vector<std::u16string> names;
    for (const std::u16string& id : agents)
        if (const CObjAgent* agent = model.FindAgent(id))
            names.push_back(agent->displayName);
    columns.text[4] = JoinNames(names);
    return columns;
}

std::u16string NewQueueName(const CObjConfiguration& model, Platform::EventLog::LANGID language)
{
    const std::u16string base = ConsoleText(IDS_NEW_QUEUE, language);
    std::unordered_set<std::u16string> taken;
    for (const auto& queue : model.queues)
        taken.insert(queue->displayName);
    if (taken.count(base) == 0)
        return base;
    // Ends because the set of taken names is finite. With the base name and the base plus "1"
    // taken the result is the base plus "2"; a gap in the numbering is filled first. Names are
    // compared exactly, so a difference in case counts as another name.
    for (std::int64_t counter = 1;; ++counter)
        if (std::u16string name = base + DecimalText(counter); taken.count(name) == 0)
            return name;
}

std::u16string SelectionStatus(std::u16string_view folderName, int count, Platform::EventLog::LANGID language)
{
    return FormatTableText(ConsoleText(IDS_ITEMS_SELECTED, language), {folderName, count});
}

std::u16string DeletionProgress(int k, int n, Platform::EventLog::LANGID language)
{
    // The product is formed in 64 bits so that a large k cannot overflow int. The division
    // truncates: item 2 of 3 gives 66, and the last item gives 100. An n of zero or less gives 0
    // instead of dividing by it.
    const int percent = n > 0 ? static_cast<int>(100LL * k / n) : 0;
    return FormatTableText(ConsoleText(IDS_DELETING_PROGRESS, language), {percent, k, n});
}

std::u16string DeletionCancelled(int n, Platform::EventLog::LANGID language)
{
    return FormatTableText(ConsoleText(IDS_DELETING_CANCELLED, language), {n});
}

std::u16string DeletionDone(Platform::EventLog::LANGID language) { return ConsoleText(IDS_DELETING_DONE, language); }

} // namespace KELvo::QueueConsole

namespace KELvo::QueueConsole {

std::u16string RootDisplayName(std::u16string_view computer, Platform::EventLog::LANGID language)
{
    const std::u16string caption = ConsoleText(IDS_SNAPIN_CAPTION, language);
    if (computer.empty())
        return caption;
    return FormatTableText(ConsoleText(IDS_ROOT_NAME_WITH_COMPUTER, language), {caption, computer});
}

std::u16string RootConnectFailedText(std::u16string_view computer, std::u16string_view error,
                                     Platform::EventLog::LANGID language)
{
    // Held in a named variable because the argument list takes only a view of it, which must stay
    // valid until the text is formatted.
    const std::u16string local = ConsoleText(IDS_LOCAL_COMPUTER, language);
    return FormatTableText(ConsoleText(IDS_ROOT_CONNECT_FAILED, language),
                           {computer.empty() ? std::u16string_view(local) : computer, error});
}

std::u16string_view PageHelpTopic(int dialogId)
{
    return dialogId == 233 ? u"Standard_system_auto_attendants.htm" : u"Call_Centre_Queue_and_Agent_Management_Tools.htm";
}

std::u16string SnapinVersionText(unsigned major, unsigned minor, unsigned build, unsigned revision, bool debug)
{
    // The arguments hold int, hence the casts. The last "%s" takes the debug suffix, so 1, 2, 345,
    // 6 without debug gives "1.2 (Build 345.6)".
    return FormatTableText(u"%d.%d (Build %d.%d%s)",
                           {static_cast<int>(major), static_cast<int>(minor), static_cast<int>(build),
                            static_cast<int>(revision), debug ? u" DEBUG" : u""});
}

} // namespace KELvo::QueueConsole
