#include "Platform/Ui/Console/ConsoleTexts.h"

#include "Platform/EventLog/MessageTable.h"

namespace Platform::Ui {

QString ConsoleText(unsigned id)
{
    const auto text = EventLog::LoadString(EventLog::ThisModule(), id);
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace Platform::Ui
