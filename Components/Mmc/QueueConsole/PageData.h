// The shared data objects of the console's property sheets: one per sheet (agent, queue and
// general settings), loaded part by part as its pages are first shown and committed once by
// the first Apply that finds it changed. The pages are thin views over these; the values the
// pages show for stored numbers out of their spins' ranges are decided here too.
#pragma once
#include "Components/Mmc/QueueConsole/Configuration.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::QueueConsole {

// Bits of a page data object's flag byte.
enum PageDataFlag : std::uint8_t {
    kGeneralLoaded = 1, // only the queue data object sets it
    kSecondPartLoaded = 2,
    kThirdPartLoaded = 4,
    kChanged = 8, // changed and not yet committed
};

// The value a page shows for a stored number: the number when it lies in [low, high], else
// the page's default.
constexpr std::int32_t ShownValue(std::int32_t stored, std::int32_t low, std::int32_t high, std::int32_t fallback)
{
    return stored >= low && stored <= high ? stored : fallback;
}

// The values shown for stored numbers, per page.
namespace Shown {
constexpr std::int32_t AgentTimeout(std::int32_t v) { return ShownValue(v, 2, 999, 5); }
constexpr std::int32_t AgentWrapupPercent(std::int32_t v) { return ShownValue(v, 1, 999, 100); }
// The range of the timeout's spin: a value the page let the user store comes back as stored.
constexpr std::int32_t QueueTimeout(std::int32_t v) { return ShownValue(v, 2, 32000, 15); }
constexpr std::int32_t QueueSuggestedLimit(std::int32_t v) { return ShownValue(v, 10, 999, 120); }
constexpr std::int32_t QueueWrapupTime(std::int32_t v) { return ShownValue(v, 0, 60000, 60); }
constexpr std::int32_t SettingsTimeout(std::int32_t v) { return ShownValue(v, 2, 999, 5); }
} // namespace Shown

// A page's number field read on store: leading digits as an unsigned number; text that does
// not start with a digit gives 0.
std::int32_t ReadUnsigned(std::u16string_view text);
// A number as the pages and columns show it, in decimal.
std::u16string DecimalText(std::int64_t value);

// The number-of-agents field after an edit: only its digits are kept. When characters were
// removed the caret goes where the last removed one stood in the kept text and the page
// beeps; when that removal left nothing, the field shows "1". A field the user emptied stays
// empty.
struct DigitsOnly {
    std::u16string text;
    bool removed = false;
    std::size_t caret = 0;
};
DigitsOnly KeepDigits(std::u16string_view text);

// The status ids of a property map whose every item holds an integer (another value is
// E_FAIL "CPropertyMapItem: type mismatch"); and the map written back, one item per id named
// by the id in decimal.
std::vector<std::int32_t> StatusIds(CPropertyMap& map);
void WriteStatusIds(const std::vector<std::int32_t>& ids, CPropertyMap& map);

// The agent sheet: part 0 general, 1 queues ("Member of"), 2 statuses.
class CAgentPageData {
public:
    CAgentPageData(CObjConfiguration& model, std::u16string id) : model(model), identifier(std::move(id)) {}

    void Load(int part);
    // Commits when changed; true at once when not. A missing agent writes nothing and fails.
    bool Save();

    CObjConfiguration& model;
    const std::u16string identifier;
    std::uint8_t flags = 0;
    std::u16string displayName, extension, pin;
    std::int32_t hireDate = 0; // whole days; 0 = none
    std::int32_t type = 0;     // 0 agent, 3 knowledge worker
    std::u16string incomingNumber, outgoingNumber;
    std::int32_t noAnswerTimeout = 0; // 0 = off
    bool adjustWrapup = false;
    std::int32_t wrapupPercent = 0;
    std::vector<std::u16string> queueIds;
    std::vector<std::int32_t> statusIds;
};

// The queue sheet: part 0 general, 1 agents ("Members"), 2 integration.
class CQueuePageData {
public:
    CQueuePageData(CObjConfiguration& model, std::u16string id) : model(model), queueId(std::move(id)) {}

    void Load(int part);
    // Commits when changed; true at once when not. The server's refusals or the call's
    // failure go to `showError` (the error dialog) and the data stays changed.
    bool Save();

    CObjConfiguration& model;
    const std::u16string queueId;
    std::uint8_t flags = 0;
    std::vector<std::u16string> agentIds;
    std::int32_t agentLimit = 0; // -1 = unrestricted
    std::u16string displayName, algorithmId, algorithmSettings;
    std::int32_t processingState = 0; // 0 = the configuration's default
    std::int32_t noAnswerTimeout = 0;
    bool changeStateOnTimeout = false;
    std::int32_t wrapupTime = 0;
    bool wrapupEnabled = false;
    std::int32_t suggestedTimeLimit = 0;
    std::int32_t queueType = 0; // read only
    std::u16string queuePageAddress, callPageAddress, outgoingNumber;
    std::function<void(const std::u16string& errorText)> showError;
};

// The general-settings sheet of the root: part 0 general, 1 agent statuses, 2 blocking
// statuses.
class CSettingsPageData {
public:
    explicit CSettingsPageData(CObjConfiguration& model) : model(model) {}

    void Load(int part);
    bool Save();

    // The integration window's event for a page that shows it after connection.
    static constexpr char16_t kConnected[] = u"Connected";

    CObjConfiguration& model;
    std::uint8_t flags = 0;
    std::u16string agentIncomingNumber, agentOutgoingNumber, queueOutgoingNumber;
    std::u16string popupEvent; // empty or "Connected"
    std::int32_t agentNoAnswerTimeout = 0;
    bool changeStatusOnLostConnection = false;
    std::vector<std::int32_t> agentStatuses, blockingStatuses;
};

} // namespace KELvo::QueueConsole
