// The call router: one transition per routing rule, tried in an order the administrator
// arranges, and transition 0 when none holds. Its Data holds the rules' stored text, which
// the run-time router block reads with the same model.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/Common/StateArchive/RoutingRules.h"

namespace KELvo::FlowStep {

class CAARouter final : public CFlowStepBase<CAARouter> {
public:
    static constexpr bool aggregatable = true;

    CAARouter();

    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1000; }
    Bstr ServiceBlockMoniker() const override;

    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    HRESULT AddChild() override;
    HRESULT DeleteChild(std::int32_t shown) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    // Puts the evaluation order into the row order of the general page: rows holds, per row,
    // the position the row's rule had when the list was filled, the default row last.
    void RearrangeOrder(const std::vector<std::int32_t>& rows);

    AA::CRouterData data;
};

} // namespace KELvo::FlowStep
