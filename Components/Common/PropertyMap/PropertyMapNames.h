// Item names shared by the modules that exchange call-center settings as property maps.
// What each item means and holds belongs to those modules.
#pragma once
#include <string_view>

namespace KELvo::PropertyNames {

// System settings.
inline constexpr std::u16string_view ISAddress = u"ISAddress";
// Map lookups compare these texts code unit by code unit, so case counts: ISLogin sorts before
// IsSupervisor because S (0x53) comes before s (0x73).
inline constexpr std::u16string_view ISLogin = u"ISLogin";
inline constexpr std::u16string_view ISPassword = u"ISPassword";
inline constexpr std::u16string_view AgentPortExtPref = u"AgentPortExtPref";
inline constexpr std::u16string_view SupervisorPortExtPref = u"SupervisorPortExtPref";
// The stored text is spelled differently from the constant, so looking up the text AgentButtons
// would not find this item. Starting in lower case, it sorts after the capitalised names in a map.
inline constexpr std::u16string_view AgentButtons = u"agent_buttons";
// Also kept under a lower-case text with an underscore, unlike the constant's own spelling.
inline constexpr std::u16string_view SupervisorStatuses = u"supervisor_statuses";
inline constexpr std::u16string_view AgentIncomingScenario = u"AgentIncomingScenario";
inline constexpr std::u16string_view AgentOutgoingScenario = u"AgentOutgoingScenario";
inline constexpr std::u16string_view QueueOutgoingScenario = u"QueueOutgoingScenario";
inline constexpr std::u16string_view AgentNoAnswerTimeout = u"AgentNoAnswerTimeout";
inline constexpr std::u16string_view AgentLostConnection = u"AgentLostConnection";
inline constexpr std::u16string_view QueueExitCodes = u"QueueExitCodes";
inline constexpr std::u16string_view KelvoExitCodes = u"KelvoExitCodes";
inline constexpr std::u16string_view DeleteExitCodes = u"DeleteExitCodes";
inline constexpr std::u16string_view PopupURLEvent = u"PopupURLEvent";

// Agent.
inline constexpr std::u16string_view Extension = u"Extension";
// The groups in this list are not part of the text, so two modules writing the same name into one
// map share one item, and the later SetItem replaces the value.
inline constexpr std::u16string_view IsSupervisor = u"IsSupervisor";
inline constexpr std::u16string_view PIN = u"PIN";
inline constexpr std::u16string_view WorkStarted = u"WorkStarted";
inline constexpr std::u16string_view ShouldAdjustWrapupTime = u"ShouldAdjustWrapupTime";
inline constexpr std::u16string_view WrapupTimeAdjustmentPercent = u"WrapupTimeAdjustmentPercent";

// Phone session.
inline constexpr std::u16string_view DefaultPhoneSessionType = u"DefaultPhoneSessionType";
inline constexpr std::u16string_view DefaultPhoneSessionAddress = u"DefaultPhoneSessionAddress";

// Queue.
inline constexpr std::u16string_view EnableAgentWrapupStatus = u"EnableAgentWrapupStatus";
inline constexpr std::u16string_view AgentWrapupTime = u"AgentWrapupTime";
inline constexpr std::u16string_view ChangeNoAnswerStatus = u"ChangeNoAnswerStatus";
inline constexpr std::u16string_view SuggestedTimeLimit = u"SuggestedTimeLimit";
inline constexpr std::u16string_view SolutionURL = u"SolutionURL";
// A prefix of PopupURLEvent, yet a separate item, since FindIndex compares whole names; the
// shorter one sorts first.
inline constexpr std::u16string_view PopupURL = u"PopupURL";
inline constexpr std::u16string_view IsCampaign = u"IsCampaign";

} // namespace KELvo::PropertyNames
