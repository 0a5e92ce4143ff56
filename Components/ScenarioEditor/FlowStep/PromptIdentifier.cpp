/*
 * Splits and joins prompt names written as service, backslash and item.
 */
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"

namespace KELvo::FlowStep {

PromptId SplitPromptId(const Platform::Bstr& text, const Platform::Bstr& defaultService)
{
    const std::u16string_view all = text.View();
    // No prompt at all stays none: it does not take the default service.
    if (all.empty()) return {Platform::Bstr(u""), Platform::Bstr(u"")};
    const auto slash = all.find(u'\\');
    if (slash == std::u16string_view::npos) return {defaultService.IsNull() ? Platform::Bstr(u"") : defaultService, Platform::Bstr(all)};
    // Only the first backslash separates: Main\Menu\Hello gives the service Main and the item
    // Menu\Hello.
    return {Platform::Bstr(all.substr(0, slash)), Platform::Bstr(all.substr(slash + 1))};
}

Platform::Bstr JoinPromptId(const Platform::Bstr& service, const Platform::Bstr& item)
{
    if (service.Empty() && item.Empty()) return Platform::Bstr(u"");
    std::u16string text(service.View());
    // An item without a service still gets its backslash: Hello becomes \Hello, which splits back
    // to an empty service, where plain Hello would take the default one.
    text += u'\\';
    text += item.View();
    return Platform::Bstr(std::move(text));
}

} // namespace KELvo::FlowStep
