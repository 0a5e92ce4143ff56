/*
 * Turns a module's string or a failure's error into a QString for display.
 */
#include "Platform/Ui/UiTexts.h"

#include "Platform/EventLog/Format.h"

namespace Platform::Ui {

QString ModuleText(EventLog::ModuleHandle module, unsigned id)
{
    const auto text = EventLog::LoadString(module, id);
    return text ? QString::fromStdString(*text) : QString();
}

QString ErrorText(const ComError& error)
{
    const Bstr description = error.Description();
    // The view is copied because fromStdU16String takes a whole std::u16string.
    if (!description.View().empty()) return QString::fromStdU16String(std::u16string(description.View()));
    return QString::fromStdString(EventLog::SystemMessageText(error.Error()));
}

} // namespace Platform::Ui
