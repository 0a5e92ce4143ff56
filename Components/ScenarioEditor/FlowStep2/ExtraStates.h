// The record, PIN authentication and mark-for-recording actions. Their settings are named
// values of their Data; the run-time blocks their URLs name read them.
//   Record: a greeting, then the caller's recording into a prompt of the repository; leaves by
//     "On cancelled" (0) or "On recorded" (1).
//   Authentification: the caller's PIN checked against the listed users; "Access denied" (0) or
//     "Authenticated" (1).
//   Mass recording control: the call is recorded once connected with an internal user, an
//     external party, or both; one transition, "Default".
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/ScenarioEditor/FlowStep/NamedValues.h"
#include "Components/ScenarioEditor/FlowStep2/FlowStep2.h"

#include <vector>

namespace KELvo::FlowStep2 {

using FlowStep::CFlowStepBase;
using FlowStep::CNamedValues;
using Platform::Bstr;
using Platform::HRESULT;

// A string of this module's table in the module's language.
Bstr ExtraString(unsigned id);

// The state base of the three: the Data is the named values the class writes and reads, and
// pages exist for the action and its transitions only.
template <class Impl>
class CExtraState : public CFlowStepBase<Impl> {
public:
    static constexpr bool aggregatable = true;

    std::int32_t MinChildItems() const override { return this->FixedSlots(); }
    std::int32_t MaxChildItems() const override { return this->FixedSlots(); }
    std::int32_t FirstDeletableChild() const override { return this->FixedSlots(); }
    // The highest transition number that has a page.
    virtual std::int32_t LastPagedTransition() const { return this->FixedSlots() - 1; }

    virtual void WriteValues(CNamedValues& values) const = 0;
    virtual void ReadValues(const CNamedValues& values) = 0;

    Bstr SaveData() override
    {
        CNamedValues values;
        WriteValues(values);
        return values.Write();
    }
    void LoadData(const Bstr& data) override { ReadValues(CNamedValues::Read(data)); }
    HRESULT CreatePages(Platform::IUnknown* sheet, std::int32_t shown) override
    {
        if (this->RealTransition(shown) > LastPagedTransition()) return Platform::E_UNEXPECTED;
        return CFlowStepBase<Impl>::CreatePages(sheet, shown);
    }
};

class CAARecord final : public CExtraState<CAARecord> {
public:
    static constexpr int kGeneralDialogId = 209;

    std::int32_t FixedSlots() const override { return 2; }
    Bstr ServiceBlockMoniker() const override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;
    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;

    // Prompt references: service, backslash, item.
    Bstr Greeting = Bstr(u"");
    Bstr Recording = Bstr(u"");
    Bstr StopKeys = Bstr(u"#");
    std::int32_t Length = 30;  // seconds
    bool Confirm = false;
    bool SaveDisc = false;
    bool UserPrompt = false;
};

class CAAAuthPIN final : public CExtraState<CAAAuthPIN> {
public:
    static constexpr int kGeneralDialogId = 1102;

    std::int32_t FixedSlots() const override { return 2; }
    // The class also answers for "On timeout" (2), which no scenario reaches.
    std::int32_t LastPagedTransition() const override { return 2; }
    Bstr ServiceBlockMoniker() const override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;

    std::int32_t Attempts = 3;
    // User GUIDs in registry form, in the order they were added.
    std::vector<Bstr> Users;
};

class CMarkForRecord final : public CExtraState<CMarkForRecord> {
public:
    static constexpr int kGeneralDialogId = 219;

    std::int32_t FixedSlots() const override { return 1; }
    Bstr ServiceBlockMoniker() const override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;

    bool RecordInternal = false;
    bool RecordExternal = false;
};

} // namespace KELvo::FlowStep2
