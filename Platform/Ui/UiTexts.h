// A user-interface string of a module's string table (kelvo_messages), in the language
// chosen for that module: the module's own choice, else the Locales settings'. The sheets'
// buttons take theirs from this library's table (UiStrings.mc).
//
//     QString text = Platform::Ui::ModuleText(Platform::EventLog::ThisModule(), IDS_NAME);
#pragma once
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/MessageTable.h"

#include <QString>

namespace Platform::Ui {

// Empty when the module has no such string.
QString ModuleText(EventLog::ModuleHandle module, unsigned id);

// What a person is told of a failure: the error's description, else the system's text for
// its HRESULT.
QString ErrorText(const ComError& error);

} // namespace Platform::Ui
