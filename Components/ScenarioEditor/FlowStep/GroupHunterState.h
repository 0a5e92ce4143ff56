// The group hunter: rings a list of users (named by their proxy lines) all at once, one after
// another or round-robin. Five positional values, the first a nested list of line names; an
// "On busy" exit and an "On timeout" exit that is there while the time-out is not 0.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/ScenarioEditor/FlowStep/GroupDirectory.h"

#include <functional>
#include <memory>

namespace KELvo::FlowStep {

using GroupDirectoryMaker = std::function<std::unique_ptr<IGroupDirectory>()>;

class CAAGroupHunter final : public CFlowStepBase<CAAGroupHunter> {
public:
    static constexpr bool aggregatable = true;

    CAAGroupHunter();

    std::int32_t FixedSlots() const override { return 2; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 2; }
    Bstr ServiceBlockMoniker() const override;

    bool IsTransitionEnabled(std::int32_t real) override;
    void SetTransitionEnabled(std::int32_t real, bool enabled) override;
    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    HRESULT DeleteChild(std::int32_t shown) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    // Where pages opened from now on find users and lines (tests); unset, the pages use the
    // configuration toolkit's.
    void SetDirectoryMaker(GroupDirectoryMaker maker) { directoryMaker_ = std::move(maker); }
    const GroupDirectoryMaker& DirectoryMaker() const { return directoryMaker_; }

    std::vector<Bstr> lines;
    std::int32_t timeout = 0;
    std::int32_t mode = 0;
    std::int32_t treatment = 2;
    std::int32_t singleCallTimeout = 60000;

private:
    GroupDirectoryMaker directoryMaker_;
};

} // namespace KELvo::FlowStep
