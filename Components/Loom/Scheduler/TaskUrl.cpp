/*
 * Accepts a task's configuration URL when the display name parser returns a name with non-empty
 * text, and otherwise throws an invalid argument error that spells out both accepted forms.
 */
#include "Components/Loom/Scheduler/TaskUrl.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/OrbDisplayName.h"

namespace KELvo::Scheduler {

void CheckTaskUrl(const Platform::Bstr& url)
{
    const std::optional<Orb::OrbDisplayName> name = Orb::ParseOrbDisplayName(url.View());
    // A prefix that parses but leaves nothing after it is refused just like a name that does not
    // parse.
    if (name && !name->text.empty()) return;
    ThrowComErrorDescription(Platform::E_INVALIDARG,
                             std::string_view("The configuration URL of a task must be \"KELvo.ORB:\" followed by "
                                              "a configuration path or by \"!\" and an object identifier in braces"));
}

} // namespace KELvo::Scheduler
