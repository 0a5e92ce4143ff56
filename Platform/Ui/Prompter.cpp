#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace Platform::Ui {

namespace {

IPrompter* g_prompter = nullptr;

QMessageBox::Icon IconOf(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Exclamation: return QMessageBox::Warning;
    case MessageIcon::Stop: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ButtonsOf(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case MessageButtons::Ok: break;
    }
    return QMessageBox::Ok;
}

} // namespace

IPrompter& Prompter()
{
    static CDesktopPrompter desktop;
    return g_prompter ? *g_prompter : desktop;
}

void SetPrompter(IPrompter* prompter) { g_prompter = prompter; }

MessageAnswer CDesktopPrompter::ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                                            MessageIcon icon, MessageButtons buttons)
{
    QMessageBox box(IconOf(icon), caption, text, ButtonsOf(buttons), owner);
    switch (box.exec()) {
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    case QMessageBox::Retry: return MessageAnswer::Retry;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    default: break;
    }
    // A box closed by its window's close button answers as its escape button would.
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok
         : buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
}

void CDesktopPrompter::Beep() { QApplication::beep(); }

bool CDesktopPrompter::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool CDesktopPrompter::OpenHelpTopic(QWidget*, const QString& path)
{
    if (!QFileInfo(path).isFile()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString CDesktopPrompter::ChooseFolder(QWidget* owner, const QString& caption, const QString& start)
{
    return QFileDialog::getExistingDirectory(owner, caption, start, QFileDialog::ShowDirsOnly);
}

bool CDesktopPrompter::HasAudioOutput()
{
    // ALSA names a playback device pcmC<card>D<device>p.
    return !QDir(QStringLiteral("/dev/snd")).entryList({QStringLiteral("pcmC*D*p")}, QDir::System).isEmpty();
}

} // namespace Platform::Ui
