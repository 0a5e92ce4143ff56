// What the call-center actions add to the auto-attendant framework they share with the plain
// actions (FlowStep/): settings kept as named values and the state base with its class
// constants. Without widgets: the pictures and pages of the states are the pages library's
// (QueuePages.h), found through the views of each class (FlowStep/StateViews.h).
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/ScenarioEditor/FlowStep/NamedValues.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueue.h"
#include "Platform/Com/Variant.h"

#include <map>
#include <string>

namespace KELvo::Queue {

using FlowStep::CPageInterface;
using FlowStep::CStateInterface;
using Platform::Bstr;
using Platform::HRESULT;

// A string of the call-center actions' table in the module's language.
Bstr QueueString(unsigned id);

using FlowStep::CNamedValues;

// The state base of the call-center actions: category 2, no description, child items below
// the minimum are kept, and the Data is the named values the class writes and reads.
template <class Impl>
class CQueueState : public FlowStep::CFlowStepBase<Impl> {
public:
    static constexpr bool aggregatable = true;

    std::int32_t Category() const override { return 2; }
    std::int32_t FirstDeletableChild() const override { return this->MinChildItems(); }

    // Class hooks.
    virtual void WriteValues(CNamedValues& values) const { (void)values; }
    virtual void ReadValues(const CNamedValues& values) { (void)values; }

    Bstr SaveData() override
    {
        CNamedValues values;
        WriteValues(values);
        return values.Write();
    }
    void LoadData(const Bstr& data) override { ReadValues(CNamedValues::Read(data)); }
};

} // namespace KELvo::Queue
