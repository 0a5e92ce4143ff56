// The leave-voice-mail action: the caller records a message for a queue of the call
// distributor (after a tone, until a terminating digit or a time limit), kept in a folder,
// with an optional header prompt played before it when an agent listens, and a priority.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

class CDataLeaveVoiceMail {
public:
    virtual ~CDataLeaveVoiceMail() = default;
    Bstr QueueID = Bstr(u"current");
    std::int32_t Timeout = 10;        // minutes
    Bstr TerminatingDigits = Bstr(u"#");
    bool PlayBeep = true;
    std::int32_t MinimalLength = 5;   // seconds
    Bstr VoiceMailPath;
    Bstr HeaderMRServiceName = Bstr(u"VMM");
    Bstr HeaderMRItemName = Bstr(u"Tone");
    bool PlayHeader = false;
    std::int32_t Priority = 45;
};

// Whether the file system knows path (a folder or a file).
bool PathHasAttributes(const Bstr& path);

class CLeaveVoiceMail final : public CQueueState<CLeaveVoiceMail>, public CDataLeaveVoiceMail {
public:
    CLeaveVoiceMail();

    std::int32_t FixedSlots() const override { return 3; }
    std::int32_t MinChildItems() const override { return 3; }
    std::int32_t MaxChildItems() const override { return 3; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{430F5652-F104-4bd7-B110-6457367F21BD}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;

    // The distributor connection the state holds from its creation on.
    Acd::IACDConnection* Connection() const { return connection_.Get(); }

private:
    Platform::ComPtr<Acd::IACDConnection> connection_;
};

} // namespace KELvo::Queue
