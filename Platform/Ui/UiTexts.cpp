#include "Platform/Ui/UiTexts.h"

namespace Platform::Ui {

QString ModuleText(EventLog::ModuleHandle module, unsigned id)
{
    const auto text = EventLog::LoadString(module, id);
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace Platform::Ui
