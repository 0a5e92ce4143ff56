// The small XML texts in which the facade objects hand desktops the call-center picture,
// statuses, exit codes, agent buttons and new requests' properties. Every record element
// carries version "2" first; a reader meeting any other version fails the whole text with
// kErrXmlVersion and keeps nothing. Lists carry their item count and are read by it. Texts
// are written without whitespace between elements and without a declaration.
#pragma once
#include "Components/Common/PropertyMap/Xml.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Acd::Desk {

// A registered agent status: the `id`, `dn` and `long_id` of a `status` element.
struct StatusRecord {
    std::u16string name;
    std::u16string displayName;
    std::int32_t id = 0;
};
using StatusTable = std::map<std::u16string, StatusRecord>; // by name

// A queue's exit code as the configuration carries it (`QueueExitCode`).
struct ExitCodeRecord {
    std::int32_t id = 0;
    std::u16string code;
    std::u16string displayName;
    std::u16string queueId;
};
// By queue id; the codes of one queue in the order added.
using ExitCodeTable = std::multimap<std::u16string, ExitCodeRecord>;

// What the `queue` element carries.
struct QueueRecord {
    std::int32_t availableStatus = 0;
    bool enabled = false;
    std::u16string owner;
    std::u16string url;
    std::int32_t timeLimit = 0;
    std::u16string id;
    std::u16string displayName;
};
using QueueTable = std::map<std::u16string, QueueRecord>; // by queue id

// The agent session an agent works in, as the `session` element carries it.
struct SessionRecord {
    std::u16string id;
    std::u16string displayName;
    std::u16string type;
    std::u16string address;
    bool available = false;
    double startTime = 0; // DATE
};

// One agent of the picture.
struct AgentRecord {
    std::u16string login;
    std::u16string displayName;
    std::int32_t status = 0;
    double stateStart = 0; // DATE
    std::u16string personalQueue;
    std::set<std::u16string> queueIds;
    std::optional<SessionRecord> session; // none: an empty `session` is written
};
using AgentTable = std::map<std::u16string, AgentRecord>; // by login name

// The whole picture a desktop receives when it subscribes; elapsed times are counted to
// `now` (a local DATE).
std::u16string WriteCallCenterConfig(const AgentTable& agents, const QueueTable& queues, const StatusTable& statuses,
                                     const ExitCodeTable& exitCodes, double now);
// A `statuses` list of the records in the order given.
std::u16string WriteStatuses(const std::vector<StatusRecord>& statuses);

// Readers. An empty text gives an empty result.
StatusTable ReadStatuses(std::u16string_view text);
// The exit codes of one `QueueExitCodes` text, by code (`id`); queueId holds the `guid`.
std::map<std::u16string, ExitCodeRecord> ReadQueueExitCodes(std::u16string_view text);
// The `id` of every button, in text order.
std::vector<std::u16string> ReadAgentButtons(std::u16string_view text);

// A typed value as a `property` element carries it: the VARTYPE number and the text.
// Types the format has no text for raise kErrUnsupportedPropertyType.
std::u16string EncodePropertyValue(const Platform::Variant& value);
Platform::Variant DecodePropertyValue(int type, std::u16string_view text);

// The properties of a request a desktop creates.
struct NewRequestProps {
    std::u16string id;
    std::u16string displayName;
    std::u16string url;
    std::int32_t priority = 0;
    std::u16string customerId;
    std::map<std::u16string, Platform::Variant> properties; // a later item replaces
};
std::u16string WriteNewRequestProps(const NewRequestProps& props);
NewRequestProps ReadNewRequestProps(std::u16string_view text);

// One call of a phone session as the `pcalls` list carries it; only published calls are
// written.
struct PublishedCallRecord {
    bool published = true;
    std::u16string id;
    std::u16string displayName;
    std::u16string address;
    std::u16string kind;
    std::u16string customerId;
    std::u16string queue;
    double startTime = 0; // DATE
    std::int32_t priority = 0;
    bool incoming = false;
    std::u16string url;
    std::u16string partyNumbers;
    std::u16string partyNames;
    std::int32_t operationMask = 0;
    std::int32_t state = 0;
    std::int32_t parties = 0;
    std::int32_t callId = 0;
    std::int32_t callType = 0;
    double callTime = 0;       // DATE
    double stateStartTime = 0; // DATE
};
// Elapsed times are counted to `now`.
std::u16string WritePublishedCalls(const std::vector<PublishedCallRecord>& calls, double now);
// One `pcall` element, published or not.
std::u16string WritePublishedCall(const PublishedCallRecord& call, double now);

// The call-back settings a desktop sends with a call-back request; -1 in a field other than
// the recurrence values keeps the campaign's.
struct CallBackSettings {
    std::int32_t connectedPriority = -1;
    double startTime = 0; // DATE
    double endTime = 0;   // DATE
    std::int32_t recurrenceType = 0;
    std::int32_t recurrenceFlags = 0;
    std::int32_t recurrencePeriod = 0;
    std::int32_t busyRedialTimeout = -1;
    std::int32_t noAnswerRedialTimeout = -1;
    std::int32_t noAnswerAttempts = -1;
    std::int32_t busyAttempts = -1;
    std::int32_t dailyNoAnswerAttempts = -1;
    std::int32_t dailyBusyAttempts = -1;
    std::int32_t firstDayNoAnswerAttempts = -1;
    std::int32_t firstDayBusyAttempts = -1;
    std::int32_t noAnswerPriorityDecrement = -1;
    std::int32_t busyPriorityDecrement = -1;
    std::int32_t noAnswerTimeout = -1;
    std::int32_t dialingMode = -1;
};
// Reads the first element of the text whatever its name; an empty text leaves the record.
void ReadCallBackSettings(std::u16string_view text, CallBackSettings& settings);

// The two 32-bit halves of a double, low first, as the time pairs and the floating
// property texts carry them.
void SplitDouble(double value, std::int32_t& low, std::int32_t& high);
double JoinDouble(std::int32_t low, std::int32_t high);

} // namespace KELvo::Acd::Desk
