// What the viewer's windows share: their texts from the program's string table, in the
// language chosen for it, and the text of an engine's failure.
#pragma once
#include <QString>

class QPlainTextEdit;
class QWidget;

#include "Platform/Com/ErrorInfo.h"

namespace KELvo::SwitchboardViewer {

// The string-table entry; empty when there is none.
QString Text(unsigned id);
// The program's name, the title of its message boxes.
QString AppTitle();
// A failure's description; without one, the system's text of its code.
QString ErrorText(const Platform::ComError& error);
// The read-only text of a log or of data, named as the form names it: both scroll bars,
// lines not wrapped.
QPlainTextEdit* MakeLogText(QWidget* form, const char* name, bool readOnly = true);
// A failed engine call's result with the thread's error information, as ErrorText takes it.
Platform::ComError CallFailure(Platform::HRESULT hr);

} // namespace KELvo::SwitchboardViewer
