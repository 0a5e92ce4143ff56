// What the user is told and asked outside a window's own controls: message boxes, beeps,
// links, help topics and folders to choose. Everything goes through one prompter per process, so a test puts a
// scripted one in its place and reads captions, texts and icons, and counts beeps.
// GUI thread only.
#pragma once
#include <QString>

class QWidget;
class QUrl;

namespace Platform::Ui {

enum class MessageIcon { None, Information, Exclamation, Stop, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
// The values are the classic dialog-result numbers, which callers compare with.
enum class MessageAnswer { Ok = 1, Cancel = 2, Retry = 4, Yes = 6, No = 7 };

class IPrompter {
public:
    virtual ~IPrompter() = default;
    // A modal message box over owner (null: no owner).
    virtual MessageAnswer ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                                      MessageIcon icon, MessageButtons buttons = MessageButtons::Ok) = 0;
    virtual void Beep() = 0;
    // Opens a link (a web address, a mail address) with the desktop's handler.
    virtual bool OpenUrl(const QUrl& url) = 0;
    // Shows the help topic in the file at path; false when it cannot be shown.
    virtual bool OpenHelpTopic(QWidget* owner, const QString& path) = 0;
    // Whether the machine has an audio output to play prompts on.
    virtual bool HasAudioOutput() = 0;
    // Lets the user choose a folder of the file system over owner; empty when none is chosen.
    virtual QString ChooseFolder(QWidget* owner, const QString& caption, const QString& start)
    {
        (void)owner, (void)caption, (void)start;
        return QString();
    }
};

// The prompter in use: the one set last, else the desktop's.
IPrompter& Prompter();
// Puts a prompter in place (not owned); null goes back to the desktop's.
void SetPrompter(IPrompter* prompter);

// The desktop's prompter: Qt message boxes, the application's beep, the desktop's handlers.
class CDesktopPrompter : public IPrompter {
public:
    MessageAnswer ShowMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                              MessageButtons buttons) override;
    void Beep() override;
    bool OpenUrl(const QUrl& url) override;
    bool OpenHelpTopic(QWidget* owner, const QString& path) override;
    bool HasAudioOutput() override;
    QString ChooseFolder(QWidget* owner, const QString& caption, const QString& start) override;
};

} // namespace Platform::Ui
