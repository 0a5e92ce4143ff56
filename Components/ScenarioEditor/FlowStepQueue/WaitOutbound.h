// The wait-for-outbound-connection action: follows a call the scenario placed and leaves by
// how it was answered. The fax and answering-machine exits exist only while their detections
// are switched on.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

struct COutboundSettings {
    bool DetectFax = false;
    bool DetectAnsweringMachine = false;
    std::int32_t FaxDetectionTimeout = 2500;               // ms
    std::int32_t AnsweringMachineDetectionTimeout = 3000;  // ms
    std::int32_t MaxSpeechDuration = 1500;                 // ms
    std::int32_t MinSpeechDuration = 230;                  // ms
    std::int32_t MaxSpeechPause = 300;                     // ms
};

class CAAWaitOutboundConnection final : public CQueueState<CAAWaitOutboundConnection>, public COutboundSettings {
public:
    static constexpr std::int32_t kFax = 5;
    static constexpr std::int32_t kAnsweringMachine = 6;

    std::int32_t FixedSlots() const override { return 7; }
    std::int32_t MinChildItems() const override { return 5; }
    std::int32_t MaxChildItems() const override { return 7; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{72E894DC-D255-4d5a-A705-E6B51189238D}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
    bool IsTransitionEnabled(std::int32_t real) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;

    // Takes the settings a page gave: the fax and answering-machine exits come or go with
    // their detections, and the pages open on an exit that went close.
    void ApplySettings(const COutboundSettings& settings);
};

} // namespace KELvo::Queue
