// F1 in the snap-in's phone dialogs: the topic of the dialog and the focused control (its
// object name is its identifier) from the help folder beside the module, after the trace box
// when TraceHelp is on.
#pragma once
class QWidget;

namespace KELvo::ServerConsole {

void ShowDialogHelp(QWidget* dialog, int dialogId);

} // namespace KELvo::ServerConsole
