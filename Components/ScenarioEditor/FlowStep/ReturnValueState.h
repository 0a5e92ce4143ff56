// The actions that run a document or a script and leave by the value it returns: transition 0
// for a value without a transition of its own, 1 when it could not be run, and one from 2 on
// per listed return value. The list and the checks of the document path are shared here; the
// VoiceXML and script actions add their own fields around them.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/StateTexts.h"
#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/Common/StateArchive/TextArchive.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace KELvo::FlowStep {

// What CheckScriptPath looks at besides the text of the path.
enum class ScriptPathCheck { Text, Exists };

// 0 when path may be stored, else the string of the message: IDS_RV_NO_PATH for an empty
// path, IDS_RV_RELATIVE_PATH for one that does not begin with "/" (a bare file name, or a
// drive letter of another system), and with Exists IDS_RV_NO_FILE when the file's status
// cannot be read.
unsigned CheckScriptPath(const Bstr& path, ScriptPathCheck check);

// The return values as their own archive: the count, then each value in decimal with "|".
std::u16string ReturnValuesText(const std::vector<std::uint32_t>& values);
// Reads such an archive into values (emptied first); a damaged text gives what could be read.
void ReadReturnValues(std::u16string_view text, std::vector<std::uint32_t>& values);
// 1, 2, 3, ...: the first value not in values.
std::uint32_t FindFreeReturnValue(const std::vector<std::uint32_t>& values);
// The string of a value-typed named value; an integer value counts as an empty text.
Bstr StringOfInput(const AA::CInput& input);

template <class Impl>
class CReturnValueState : public CFlowStepBase<Impl> {
public:
    static constexpr bool aggregatable = true;

    std::int32_t FixedSlots() const override { return 2; }
    std::int32_t MinChildItems() const override { return 2; }
    std::int32_t MaxChildItems() const override { return 1000; }
    std::int32_t FirstDeletableChild() const override { return 2; }

    // The string of the action's own name in the class's module.
    virtual unsigned ActionNameId() const = 0;

    Bstr GetHardDisplayName(std::int32_t n) override
    {
        if (n < 0) return LoadModuleString(ActionNameId());
        if (n == 0) return LoadModuleString(IDS_RV_ON_DEFAULT);
        if (n == 1) return LoadModuleString(IDS_RV_ON_ERROR);
        const auto index = static_cast<std::size_t>(n - 2);
        // Past the list: the name of the transition AddChildItem would make next.
        const std::uint32_t value = index < returnValues.size() ? returnValues[index] : FindFreeReturnValue(returnValues);
        return ModuleText(IDS_RV_ON_RETURN, u"%d", DecimalText(value));
    }

    HRESULT AddChild() override
    {
        returnValues.push_back(FindFreeReturnValue(returnValues));
        this->MarkInsertion(this->ShownTransition(static_cast<std::int32_t>(returnValues.size()) + 1));
        this->ApplyTransitionTargets(-1);
        return Platform::S_OK;
    }

    HRESULT DeleteChild(std::int32_t shown) override
    {
        const std::int32_t real = this->RealTransition(shown);
        if (real < 2 || real - 2 >= static_cast<std::int32_t>(returnValues.size())) return Platform::E_FAIL;
        returnValues.erase(returnValues.begin() + (real - 2));
        CTransitionTarget& target = this->Target(shown);
        target.flags |= CTransitionTarget::kDelete;
        target.transition = shown;
        this->ApplyTransitionTargets(-1);
        this->SendToPages(1, real);
        this->SendToPages(0, -1);
        return Platform::S_OK;
    }

    // Whether value may be the value of real transition real (>= 2): no other transition's.
    bool ReturnValueFree(std::int32_t real, std::uint32_t value) const
    {
        for (std::size_t i = 0; i < returnValues.size(); ++i)
            if (returnValues[i] == value && static_cast<std::int32_t>(i) != real - 2) return false;
        return true;
    }

    // The value of transition 2 + i is returnValues[i].
    std::vector<std::uint32_t> returnValues;

protected:
    // The named values: "Transitions" first, then the class's strings in order.
    Bstr WriteValues(const std::vector<std::pair<std::u16string, Bstr>>& strings) const
    {
        AA::SerializedVector<AA::CInput> values;
        values.emplace_back(u"Transitions", std::u16string_view(ReturnValuesText(returnValues)));
        for (const auto& [name, value] : strings) values.emplace_back(name, value.View());
        CTextArchive archive;
        values.Serialize(archive);
        Bstr text;
        archive.GetText(&text);
        return text;
    }
    // Reads the values by position: the list from the first, and fields[i] from value i + 1
    // when present; fields without a value keep theirs.
    void ReadValues(const Bstr& data, const std::vector<Bstr*>& fields)
    {
        AA::SerializedVector<AA::CInput> values;
        if (!data.Empty()) {
            CTextArchive archive(data.View());
            values.Deserialize(archive);
        }
        if (values.empty()) return;
        ReadReturnValues(StringOfInput(values[0]).View(), returnValues);
        for (std::size_t i = 0; i < fields.size() && i + 1 < values.size(); ++i) *fields[i] = StringOfInput(values[i + 1]);
    }
};

} // namespace KELvo::FlowStep
