// What the user is told and asked outside a window's own controls: message boxes, beeps,
// links, help topics, files and folders to choose, and every modal dialog of a console. Everything goes through one prompter per process, so a test puts a
// scripted one in its place and reads captions, texts and icons, and counts beeps.
// GUI thread only.
#pragma once
#include <QString>

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QWidget;
class QUrl;

namespace Platform::Ui {

enum class MessageIcon { None, Information, Exclamation, Stop, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
// The values are the classic dialog-result numbers, which callers compare with.
enum class MessageAnswer { Ok = 1, Cancel = 2, Retry = 4, Yes = 6, No = 7 };
// Which button of the box Enter presses, counting from the left.
enum class DefaultButton { First, Second, Third };

// The buttons of a box in order, and the one at a default position (the first when the
// box has fewer buttons).
int ButtonCount(MessageButtons buttons);
MessageAnswer ButtonAt(MessageButtons buttons, DefaultButton position);

// A file filter in the console's form, pairs of a text and its patterns, each ended by a
// bar and the whole by a second one ("Text files (*.txt)|*.txt;*.log|All files|*.*||"),
// as Qt's file dialogs take it ("Text files (*.txt) (*.txt *.log);;All files (*.*)").
// A pair cut short is left out.
QString QtFileFilter(const QString& filter);

class IPrompter {
public:
    virtual ~IPrompter() = default;
    // A modal message box over owner (null: no owner).
    virtual MessageAnswer ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                                      MessageIcon icon, MessageButtons buttons = MessageButtons::Ok,
                                      DefaultButton defaultButton = DefaultButton::First) = 0;
    virtual void Beep() = 0;
    // Opens a link (a web address, a mail address) with the desktop's handler.
    virtual bool OpenUrl(const QUrl& url) = 0;
    // Shows the help topic in the file at path; false when it cannot be shown.
    virtual bool OpenHelpTopic(QWidget* owner, const QString& path) = 0;
    // Whether the machine has an audio output to play prompts on.
    virtual bool HasAudioOutput() = 0;
    // Lets the user choose a folder of the file system over owner; empty when none is chosen.
    // The desktop's chooser shows the folder at hand on its status line (FolderStatusText).
    virtual QString ChooseFolder(QWidget* owner, const QString& caption, const QString& start)
    {
        (void)owner, (void)caption, (void)start;
        return QString();
    }
    // Lets the user choose an existing file to open, or the name of a file to save (the
    // desktop's dialog asks before replacing one), over owner. filter is in the console's
    // form (QtFileFilter); start is a folder or a file name to begin with. Empty when none
    // is chosen.
    virtual QString ChooseOpenFile(QWidget* owner, const QString& caption, const QString& filter,
                                   const QString& start) = 0;
    virtual QString ChooseSaveFile(QWidget* owner, const QString& caption, const QString& filter,
                                   const QString& start) = 0;
    // Runs a modal dialog to its end and returns its result (QDialog::Accepted or Rejected,
    // or what done() was given).
    virtual int RunDialog(QDialog& dialog) = 0;
    // Shows a popup menu at a point of the screen until the user chooses an item or
    // dismisses it; the chosen action, null when none.
    virtual QAction* RunMenu(QMenu& menu, const QPoint& at);
};

// The folder chooser's status line for path: the path itself, or when it is longer than 54
// characters, "/..." and as many of its last characters as make 54.
QString FolderStatusText(const QString& path);

// The prompter in use: the one set last, else the desktop's.
IPrompter& Prompter();
// Puts a prompter in place (not owned); null goes back to the desktop's.
void SetPrompter(IPrompter* prompter);

// The desktop's prompter: Qt message boxes, the application's beep, the desktop's handlers.
class CDesktopPrompter : public IPrompter {
public:
    MessageAnswer ShowMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                              MessageButtons buttons, DefaultButton defaultButton) override;
    void Beep() override;
    bool OpenUrl(const QUrl& url) override;
    bool OpenHelpTopic(QWidget* owner, const QString& path) override;
    bool HasAudioOutput() override;
    QString ChooseFolder(QWidget* owner, const QString& caption, const QString& start) override;
    QString ChooseOpenFile(QWidget* owner, const QString& caption, const QString& filter,
                           const QString& start) override;
    QString ChooseSaveFile(QWidget* owner, const QString& caption, const QString& filter,
                           const QString& start) override;
    int RunDialog(QDialog& dialog) override;
};

} // namespace Platform::Ui
