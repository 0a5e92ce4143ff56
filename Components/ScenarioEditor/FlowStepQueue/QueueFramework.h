// What the call-center actions add to the auto-attendant framework they share with the plain
// actions (FlowStep/): settings kept as named values and the state base with its class
// constants. Without widgets: the pictures and pages of the states are the pages library's
// (QueuePages.h), found through the views of each class (FlowStep/StateViews.h).
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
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

// The named values of a Data text. Names sort as UTF-16 code units (upper-case letters before
// lower-case), which is the order the list is written in; a later value of a name replaces an
// earlier one. Integer fields are stored multiplied by their unit factor.
class CNamedValues {
public:
    // Never fails: a null, empty or damaged text gives what could be read.
    static CNamedValues Read(const Bstr& data);
    Bstr Write() const;

    void PutInt(const std::u16string& name, std::int32_t value, std::int32_t factor = 1);
    void PutBool(const std::u16string& name, bool value) { PutInt(name, value ? 1 : 0); }
    void PutString(const std::u16string& name, const Bstr& value);

    // The value divided by factor; fallback (in the field's unit) when the name is missing or
    // the value does not convert to a 32-bit integer.
    std::int32_t GetInt(const std::u16string& name, std::int32_t fallback, std::int32_t factor = 1) const;
    bool GetBool(const std::u16string& name, bool fallback) const;
    // fallback also when the value converts to an empty string.
    Bstr GetString(const std::u16string& name, const Bstr& fallback) const;

    std::size_t Size() const { return values_.size(); }

private:
    std::map<std::u16string, Platform::Variant> values_;
};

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
