/*
 * Keeps the router's rules, stores them as text and turns edits of its transitions into edits of
 * the rules. Transition 0 is the default and transition n stands for rules[n - 1]. Adding or
 * deleting one therefore changes the rules first, then the transition targets, and tells the pages
 * last, so that they reload from rules already up to date.
 */
#include "Components/ScenarioEditor/FlowStep/RouterState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/StateTexts.h"
#include "Components/Common/StateArchive/StateValues.h"

#include <algorithm>
#include <string>

namespace KELvo::FlowStep {

CAARouter::CAARouter() = default;

Bstr CAARouter::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{CBAC26A2-CE0A-4e3d-AB9A-EE7684EAB8C2}"); }

// A negative n gives the name of the step itself. With two rules, 3 still gets a name and 4 gets
// an empty text.
Bstr CAARouter::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_CALL_ROUTER);
    if (n == 0) return LoadModuleString(IDS_ON_DEFAULT_RULE);
    // One past the rules is named too: the editor asks for the name of a transition it is
    // about to insert.
    if (static_cast<std::size_t>(n) <= data.rules.size() + 1)
        return ModuleText(IDS_ON_RULE_N, u"%d", DecimalText(n));
    return Bstr();
}

Bstr CAARouter::SaveData()
{
    // Two layers: the rules become one text, and that text becomes the only value of the outer
    // list. LoadData unwraps them in reverse.
    CTextArchive inner;
    data.Serialize(inner);
    AA::SerializedVector<AA::CInput> values;
    values.emplace_back(u"Data", std::u16string_view(inner.Text()));
    CTextArchive archive;
    values.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

void CAARouter::LoadData(const Bstr& text)
{
    CTextArchive archive(text.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);
    if (values.empty()) return;
    // The first value whatever its name; one that is not a text holds no rules.
    const Bstr rules = values[0].IsString() ? values[0].Value().Str() : Bstr();
    CTextArchive inner(rules.View());
    AA::CRouterData loaded;
    loaded.Deserialize(inner);
    data = std::move(loaded);
}

HRESULT CAARouter::AddChild()
{
    data.AddRule(AA::CRoutingRule());
    // The rule is already in, so the size is the number of the new transition: 3 after two rules.
    MarkInsertion(static_cast<std::int32_t>(data.rules.size()));
    ApplyTransitionTargets(-1);
    SendToPages(0, -1);
    return Platform::S_OK;
}

HRESULT CAARouter::DeleteChild(std::int32_t n)
{
    data.DeleteRule(n);
    CTransitionTarget& target = Target(n);
    target.flags |= CTransitionTarget::kDelete;
    target.transition = n;
    ApplyTransitionTargets(-1);
    SendToPages(1, n);
    SendToPages(0, -1);
    return Platform::S_OK;
}

void CAARouter::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n < 1 || static_cast<std::size_t>(n) > data.rules.size()) return;
    if (data.rules[static_cast<std::size_t>(n - 1)].ConditionCount() == 0) *text = LoadModuleString(IDS_RULE_NOT_CONFIGURED);
}

// Replays the row order as swaps, keeping working in step with the positions in data. For rows {2,
// 0, 1, 3} and three rules, the last row is the default and is dropped; working goes from {0, 1,
// 2} to {2, 1, 0} and then to {2, 0, 1}.
void CAARouter::RearrangeOrder(const std::vector<std::int32_t>& rows)
{
    if (rows.size() < 2) return;
    const std::size_t count = std::min(rows.size() - 1, data.order.size());
    std::vector<std::int32_t> working(data.order.size());
    for (std::size_t i = 0; i < working.size(); ++i) working[i] = static_cast<std::int32_t>(i);
    for (std::size_t p = 0; p < count; ++p) {
        if (working[p] == rows[p]) continue;
        // A row naming no later position (the rules changed under the page) is left where it is.
        const auto q = std::find(working.begin() + static_cast<std::ptrdiff_t>(p) + 1, working.end(), rows[p]);
        if (q == working.end()) continue;
        const auto qi = static_cast<std::size_t>(q - working.begin());
        std::swap(working[p], working[qi]);
        data.SwapPositions(p, qi);
    }
}

} // namespace KELvo::FlowStep
