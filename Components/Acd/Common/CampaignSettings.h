// The settings of an outbound campaign as one record, and its stored text: the named values
// of the record put into the persistent property set and saved as its text. The campaign
// manager's settings object, the outbound session handler and the agent state monitor all
// read and write the text through these functions.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Bstr.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>

namespace KELvo::Acd {

// Redial rule of one outcome.
struct CRedialRule {
    std::int32_t attempts = 0;
    std::int32_t dailyAttempts = 0;
    std::int32_t firstDayAttempts = 0;
    std::int32_t redialTimeout = 0;
    std::int32_t priorityDecrement = 0;
};

// Outcomes in the order their rules are read.
enum RedialOutcome { kNoAnswer, kBusy, kDetectionAbandoned, kFaxDetected, kAnsweringMachineDetected, kError };

// The do-not-call numbers in the order Automation compares texts.
struct CBstrLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

struct CCampaignSettings {
    CCampaignSettings();

    Platform::Bstr application;
    std::int32_t initialPriority = 50;
    std::int32_t connectedPriority = 51;
    std::int32_t previewTimeout = 60;
    std::int32_t noAnswerTimeout = 60;
    std::int32_t predictiveIntensity = 50;
    std::int32_t maxAbandonedRate = 5;
    double startTime = 0;
    double endTime = 0;
    std::int32_t recurrenceType = 0;
    std::int32_t recurrenceFlags = 0;
    std::int32_t recurrencePeriod = 0;
    // 1 scheduled, 2 not, 0 not said.
    std::int32_t scheduled = 0;
    Platform::Bstr prefix;
    Platform::Bstr callerId;
    Platform::Bstr callerIdName;
    std::int32_t dialingMode = 0;
    bool previewMode = false;
    bool playCallProgressTone = false;
    std::array<CRedialRule, 6> redial;
    std::int32_t maxAgentAnswerWaitTime = 7;
    bool multiDial = false;
    std::set<std::u16string, CBstrLess> doNotCall;
};

// How a name the stored text lacks is read: its field keeps the record's value, or it reads
// as an empty value (0, an empty string, false). The 30 rule names, "ApplicationPhoneNumber"
// and "IsScheduled" always keep the record's value when absent.
enum class AbsentName { KeepsValue, ReadsEmpty };

// Reads the stored text into the record (the record's values are the starting point). A
// value that is present but does not convert to its field's type raises its HRESULT, and so
// does a failure of the property set. The preview flag turns mode 0 into preview dialling
// and the call-progress tone is kept only in progressive and preview dialling.
void ParseCampaignSettings(const Platform::Bstr& text, CCampaignSettings& s, AbsentName absent);

// The stored text of the record: the current names only (the legacy ones are never
// written), integers as 4-byte integers, the two flags as -1 or 0. Raises on a failure of
// the property set.
Platform::Bstr FormatCampaignSettings(const CCampaignSettings& s);

// The "CampaignProperties" text of a queue or of the distributor connection: false when
// there is none (a null source, a failed read, an empty value or text); a value that does
// not convert to text raises.
bool ReadCampaignPropertiesText(IACDQueue* queue, Platform::Bstr& text);
bool ReadCampaignPropertiesText(IACDConnection* connection, Platform::Bstr& text);

// What a campaign's queue changes in the settings it holds: the queue's outgoing scenario
// (when it has one that converts to text) replaces the application, and predictive dialling
// needs a queue whose type reads as predictive.
void ApplyQueueCampaignOverrides(IACDQueue* queue, CCampaignSettings& s);

// False when the queue has no campaign properties (or they cannot be read); otherwise the
// record. A value the text lacks keeps the record's default; a value that is there but
// cannot be converted raises its HRESULT.
bool ReadCampaignSettings(IACDQueue* queue, CCampaignSettings& out);

} // namespace KELvo::Acd
