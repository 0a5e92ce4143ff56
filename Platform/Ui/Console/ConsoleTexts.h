// The console host's texts (ConsoleStrings.mc), in the language chosen for the host's
// module: English, or Russian where the Locales settings (or a test) choose it.
#pragma once
#include "Platform/Ui/Console/ConsoleStrings.h" // generated: the texts' ids

#include <QString>

namespace Platform::Ui {

QString ConsoleText(unsigned id);

} // namespace Platform::Ui
