/*
 * Binds text ids to this module, so callers of ConsoleText pass only an id.
 */
#include "Platform/Ui/Console/ConsoleTexts.h"

#include "Platform/Ui/UiTexts.h"

namespace Platform::Ui {

QString ConsoleText(unsigned id) { return ModuleText(EventLog::ThisModule(), id); }

} // namespace Platform::Ui
