/*
 * Finds the focused control's number in a dialog and opens the matching help topic through the
 * shared help prompter.
 */
#include "Components/Mmc/ServerConsole/Phones/DialogHelp.h"

#include "Components/Common/Module/HelpTopics.h"
#include "Components/Mmc/ConsoleUi/HelpPrompter.h"
#include "Components/Mmc/ServerConsole/ErrorTexts.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"

#include <QWidget>

namespace KELvo::ServerConsole {

void ShowDialogHelp(QWidget* dialog, int dialogId)
{
    const QWidget* focused = dialog->focusWidget();
    // An editor inside a control (the grid's) asks for the control's topic.
    while (focused && focused != dialog && focused->objectName().toInt() == 0) focused = focused->parentWidget();
    // Names that are not numbers convert to 0, so an unnamed editor inside control 300 climbs to
    // 300; reaching the dialog itself gives 0, the topic without a control.
    const int controlId = focused && focused != dialog ? focused->objectName().toInt() : 0;
    ConsoleUi::CHelpPrompter help(dialog, QString::fromStdU16String(Text(IDS_HELP_CANT_OPEN)));
    ShowHelpTopic(help, HelpFolder() + u"/" + HelpTopic(dialogId, controlId), kHelpReference, dialogId, controlId);
}

} // namespace KELvo::ServerConsole
