/*
 * Looks a text up in this module's own string resources, pinned to US English, and turns a missing
 * or empty one into a null Bstr.
 */
#include "Components/ProfileStoreDataLayers/PersonalRulesData/RuleStrings.h"

#include "Platform/EventLog/MessageTable.h"

namespace KELvo::PersonalRules {

Platform::Bstr RuleString(unsigned id)
{
    namespace Log = Platform::EventLog;
    const std::optional<std::string> text = Log::LoadString(Log::ThisModule(), id, Log::LANG_ENGLISH_US);
    if (!text || text->empty()) return Platform::Bstr();
    return Platform::Bstr::FromUtf8(*text);
}

} // namespace KELvo::PersonalRules
