// The campaign settings of an outbound queue, as the agent call object needs them when it
// places a call for the queue: read from the queue's "CampaignProperties" text through the
// persistent property set, completed by the queue's own outgoing scenario.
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

// False when the queue has no campaign properties (or they cannot be read); otherwise the
// record. A value the text lacks keeps the record's default; a value that is there but
// cannot be converted raises its HRESULT.
bool ReadCampaignSettings(IACDQueue* queue, CCampaignSettings& out);

} // namespace KELvo::Acd
