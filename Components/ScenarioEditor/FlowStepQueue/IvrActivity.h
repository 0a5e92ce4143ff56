// The IVR activity report: the caller reached a point of the scenario that the call-center
// statistics count. An activity is a customer-session state of the call distributor whose
// name begins with "ivr__"; the page (IvrActivityPages.h) lists them, makes new ones and
// renames them, and registers what it changed in the distributor when it is applied.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

class CDataIVRActivity {
public:
    virtual ~CDataIVRActivity() = default;
    Bstr ActivityID;
    Bstr ActivityName;
};

class CReportIVRActivity final : public CQueueState<CReportIVRActivity>, public CDataIVRActivity {
public:
    CReportIVRActivity();

    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{1C1AD56B-42F4-4f8f-AD72-5B7BCED04C43}"); }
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
