/*
 * Implements the extension dialer step: its settings, their saved form, its exits and its
 * validation. Settings travel as a list of named values that SaveData writes and LoadData reads
 * back by position, so both must agree on the order. Exit 0 is permanent, while exits 1 and 2
 * exist only while their enable flags are set. Code that changes those flags takes the transition
 * flags first, so that MarkSwitchedTransitions can compare the two states.
 */
#include "Components/ScenarioEditor/FlowStep/ExtDialerState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/StateTexts.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"
#include "Components/Common/StateArchive/StateValues.h"

namespace KELvo::FlowStep {

namespace {

// Takes a value by position when it has the setting's type; keeps the setting otherwise.
void Take(const AA::CInput& value, Bstr& setting)
{
    if (value.IsString()) setting = value.Value().Str();
}
void Take(const AA::CInput& value, std::int32_t& setting)
{
    if (!value.IsString()) setting = value.Value().I4();
}

} // namespace

CAAExtDialer::CAAExtDialer() = default;

Bstr CAAExtDialer::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{C34E646E-34D5-403a-8B8A-89B2DBF896AE}"); }

bool CAAExtDialer::IsTransitionEnabled(std::int32_t real)
{
    // Real exit 1 is the timeout and 2 the "#" key; any other number, 0 included, counts as
    // enabled.
    if (real == 1) return enableTimeout != 0;
    if (real == 2) return enableOptionsMenu != 0;
    return true;
}

void CAAExtDialer::SetTransitionEnabled(std::int32_t real, bool enabled)
{
    // Other numbers are ignored, so exit 0 cannot be switched off here.
    if (real == 1) enableTimeout = enabled ? 1 : 0;
    if (real == 2) enableOptionsMenu = enabled ? 1 : 0;
}

Bstr CAAExtDialer::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_EXTENSION_DIALER);
    if (n == 0) return LoadModuleString(IDS_ON_END_OF_ATTEMPTS);
    if (n == 1) return LoadModuleString(IDS_ON_TIMEOUT);
    if (n == 2) return ModuleText(IDS_ON_KEY, u"%ls", u"#");
    return Bstr();
}

Bstr CAAExtDialer::SaveData()
{
    // The order of these calls is the storage format: LoadData ignores the names, so inserting or
    // moving an entry would shift every later setting.
    AA::SerializedVector<AA::CInput> values;
    values.emplace_back(u"ServiceName", serviceName.View());
    values.emplace_back(u"Prompt", prompt.View());
    values.emplace_back(u"ErrorPrompt", errorPrompt.View());
    values.emplace_back(u"Timeout", timeout);
    values.emplace_back(u"EnableOptionsMenu", enableOptionsMenu);
    values.emplace_back(u"EnableTimeout", enableTimeout);
    values.emplace_back(u"ContinuesPrompt", continuesPrompt.View());
    values.emplace_back(u"AttemptsNumber", attemptsNumber);
    values.emplace_back(u"ContinuesPause", continuesPause);
    values.emplace_back(u"TransferTo", transferTo);
    // Always 0 and never read back; it holds position 10 so that ClearDigitsBuffer stays at 11.
    values.emplace_back(u"DialByNameEnabled", 0);
    values.emplace_back(u"ClearDigitsBuffer", clearDigitsBuffer);
    CTextArchive archive;
    values.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

void CAAExtDialer::LoadData(const Bstr& data)
{
    // Null data leaves every setting as it was.
    if (data.IsNull()) return;
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);
    const std::size_t n = values.size();
    // Each position is checked separately, so a shorter list is accepted: nine values fill
    // everything up to continuesPause and leave transferTo and clearDigitsBuffer unchanged.
    if (n > 0) Take(values[0], serviceName);
    if (n > 1) Take(values[1], prompt);
    if (n > 2) Take(values[2], errorPrompt);
    if (n > 3) Take(values[3], timeout);
    if (n > 4) Take(values[4], enableOptionsMenu);
    if (n > 5) Take(values[5], enableTimeout);
    if (n > 6) Take(values[6], continuesPrompt);
    if (n > 7) Take(values[7], attemptsNumber);
    if (n > 8) Take(values[8], continuesPause);
    if (n > 9) Take(values[9], transferTo);
    if (n > 11) Take(values[11], clearDigitsBuffer);
}

void CAAExtDialer::MarkSwitchedTransitions(const TransitionFlags& before)
{
    const TransitionFlags after = GetTransitionFlags();
    MarkTransitionChange(1, before, after);
    MarkTransitionChange(2, before, after);
}

HRESULT CAAExtDialer::DeleteChild(std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    // Only real exits 0 to 2 exist, so a higher number fails before any flag is touched.
    if (real >= 3) return Platform::E_FAIL;
    // Must be taken before the switch; afterwards both snapshots would be equal and no change
    // would show.
    const TransitionFlags before = GetTransitionFlags();
    SetTransitionEnabled(real, false);
    MarkSwitchedTransitions(before);
    ApplyTransitionTargets(-1);
    SendToPages(1, real);
    SendToPages(0, -1);
    return Platform::S_OK;
}

void CAAExtDialer::ValidateTransition(std::int32_t n, Bstr* text)
{
    // Only the step as a whole is checked; for a single exit the text stays null, which Validate
    // reports as S_OK.
    if (n >= 0) return;
    if (prompt.Empty())
        *text = LoadModuleString(IDS_PROMPT_NOT_SPECIFIED);
    else if (errorPrompt.Empty())
        *text = LoadModuleString(IDS_ERROR_PROMPT_NOT_SPECIFIED);
    // The older form (a service of its own, bare items) is checked against the repository.
    if (serviceName.Empty()) return;
    // Empty items are skipped and the first one not found ends the search, error prompt first. Its
    // message replaces one set above: with an empty prompt and an unknown error prompt, the
    // unknown one is reported.
    for (const Bstr* item : {&errorPrompt, &prompt, &continuesPrompt}) {
        if (item->Empty() || PromptExists(Bstr(), serviceName, *item)) continue;
        *text = ModuleText(IDS_PROMPT_DOES_NOT_EXIST, u"%s", item->View());
        return;
    }
}

} // namespace KELvo::FlowStep
