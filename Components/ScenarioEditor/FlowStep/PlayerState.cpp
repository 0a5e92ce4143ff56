/*
 * Saves, restores and checks the settings of the player action. SaveData writes named values into
 * a text archive and LoadData takes them back by position, so the order in which they are written
 * is the format. ValidateTransition checks the action itself, asking the repository through
 * PromptExists.
 */
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/StateTexts.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>

namespace KELvo::FlowStep {

CAAPlayer::CAAPlayer() = default;

Bstr CAAPlayer::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{B6C4531E-E45E-4daa-87B4-02B1D60FE3D6}"); }

Bstr CAAPlayer::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_PROMPT);
    if (n == 0) return LoadModuleString(IDS_AFTER_PLAYBACK);
    return Bstr();
}

Bstr CAAPlayer::SaveData()
{
    AA::SerializedVector<AA::CInput> values;
    values.emplace_back(u"Prompt", prompt.View());
    values.emplace_back(u"Service", service.View());
    values.emplace_back(u"IsStoppable", isStoppable);
    // LoadData reads no fourth value, so this 0 is written whatever was loaded.
    values.emplace_back(u"ClearDigitsBuffer", 0);
    CTextArchive archive;
    values.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

void CAAPlayer::LoadData(const Bstr& data)
{
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);
    // Taken by position, names aside; a value of the wrong type keeps the setting.
    if (values.size() >= 1 && values[0].IsString()) prompt = values[0].Value().Str();
    if (values.size() >= 2 && values[1].IsString()) service = values[1].Value().Str();
    if (values.size() >= 3 && !values[2].IsString()) isStoppable = values[2].Value().I4();
}

void CAAPlayer::ValidateTransition(std::int32_t n, Bstr* text)
{
    // Slots from 0 on have nothing to check here, and text stays untouched.
    if (n >= 0) return;
    if (prompt.Empty()) {
        *text = LoadModuleString(IDS_PROMPT_NOT_SPECIFIED);
        return;
    }
    // Without a service the repository is not asked and no message is given. A repository failure
    // raised by PromptExists passes on to the caller.
    if (!service.Empty() && !PromptExists(Bstr(), service, prompt))
        *text = ModuleText(IDS_PROMPT_DOES_NOT_EXIST, u"%s", prompt.View());
}

} // namespace KELvo::FlowStep
