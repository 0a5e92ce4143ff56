// The callback action: a caller who does not want to wait leaves a number (the caller ID or
// one the caller enters) at which a queue of the call distributor calls back. The number can
// be corrected (leading digits removed, a prefix added) and confirmed, and a script decides
// whether it is acceptable. Its pages are CallbackPages.h.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

// The script a new callback action checks its numbers with: it accepts every number.
const Bstr& BuiltInValidationScript();

// The settings the state and its general page share.
class CDataCallback {
public:
    virtual ~CDataCallback() = default;
    static constexpr std::int32_t kCallerId = 0;
    static constexpr std::int32_t kEntered = 1;
    Bstr QueueID;
    std::int32_t Remove = 0;
    std::int32_t Type = kCallerId;
    Bstr Prefix;
    bool Confirm = false;
    Bstr Script = BuiltInValidationScript();  // lines separated by line feeds
};

class CAACallback final : public CQueueState<CAACallback>, public CDataCallback {
public:
    std::int32_t FixedSlots() const override { return 3; }
    std::int32_t MinChildItems() const override { return 3; }
    std::int32_t MaxChildItems() const override { return 3; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{A6674AB4-D960-4c9d-939E-DC6AFBFB0328}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;};

} // namespace KELvo::Queue
