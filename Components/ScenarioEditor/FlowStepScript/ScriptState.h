// The script action: runs a script file with an argument text and leaves by the value the
// script returns (ReturnValueState.h). Its Data is the return-value list, the script's path
// and the arguments.
#pragma once
#include "Components/ScenarioEditor/FlowStep/ReturnValueState.h"
#include "Components/ScenarioEditor/FlowStepScript/FlowStepScript.h"

namespace KELvo::Script {

using Platform::Bstr;

class CAAScripting final : public FlowStep::CReturnValueState<CAAScripting> {
public:
    static constexpr int kGeneralDialogId = 203;
    static constexpr int kReturnDialogId = 206;

    unsigned ActionNameId() const override;
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{0068B330-32FC-4b8d-902A-FDC00457752C}"); }
    Bstr SaveData() override { return WriteValues({{u"ScriptFile", ScriptFile}, {u"Arguments", Arguments}}); }
    void LoadData(const Bstr& data) override { ReadValues(data, {&ScriptFile, &Arguments}); }
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    // What the action page shows and changes.
    Bstr PathOf() const { return ScriptFile; }
    Bstr ArgumentsOf() const { return Arguments; }
    void SetPath(const Bstr& path, const Bstr& arguments)
    {
        ScriptFile = path;
        Arguments = arguments;
    }

    Bstr ScriptFile;
    Bstr Arguments;
};

} // namespace KELvo::Script
