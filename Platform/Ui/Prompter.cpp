/*
 * Puts questions to the user: message boxes, file and folder choosers, dialogs and menus, along
 * with opening links and help files. Callers go through Prompter(), which hands out the installed
 * prompter or, when none is set, a single desktop one built on Qt. The helpers ahead of it
 * translate the program's message enums and bar-separated file filters into Qt's forms. The calls
 * that show a dialog, message box or menu block until the user is done with it.
 */
#include "Platform/Ui/Prompter.h"

#include "Platform/Sound/WaveDevice.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

namespace Platform::Ui {

namespace {

// Not owned; null means the desktop prompter is used.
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
    // Reached for None, which shows the box without an icon.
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

QMessageBox::StandardButton StandardOf(MessageAnswer answer)
{
    switch (answer) {
    case MessageAnswer::Cancel: return QMessageBox::Cancel;
    case MessageAnswer::Retry: return QMessageBox::Retry;
    case MessageAnswer::Yes: return QMessageBox::Yes;
    case MessageAnswer::No: return QMessageBox::No;
    case MessageAnswer::Ok: break;
    }
    return QMessageBox::Ok;
}

} // namespace

int ButtonCount(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return 1;
    case MessageButtons::YesNoCancel: return 3;
    // The remaining sets, OkCancel, YesNo and RetryCancel, are pairs.
    default: return 2;
    }
}

// Reads the position as an index from 0 into the set's buttons, in the order their names give:
// index 2 of YesNoCancel is Cancel.
MessageAnswer ButtonAt(MessageButtons buttons, DefaultButton position)
{
    int index = static_cast<int>(position);
    // A position past the last button falls back to the first, so index 2 with YesNo gives Yes.
    // The result is thus a button the box really has.
    if (index >= ButtonCount(buttons)) index = 0;
    switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::OkCancel: return index == 0 ? MessageAnswer::Ok : MessageAnswer::Cancel;
    case MessageButtons::YesNo: return index == 0 ? MessageAnswer::Yes : MessageAnswer::No;
    case MessageButtons::YesNoCancel:
        return index == 0 ? MessageAnswer::Yes : index == 1 ? MessageAnswer::No : MessageAnswer::Cancel;
    case MessageButtons::RetryCancel: return index == 0 ? MessageAnswer::Retry : MessageAnswer::Cancel;
    }
    return MessageAnswer::Ok;
}

// Turns "Sound|*.wav;*.mp3|All|*.*||" into "Sound (*.wav *.mp3);;All (*.*)". Splitting gives six
// parts, the last two empty, and that empty pair is dropped. A text at the end with no pattern
// part after it is ignored.
QString QtFileFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Pairs of text and patterns; the closing "||" leaves empty parts at the end.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& text = parts[i];
        const QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        // A pair lacking either half is left out, so the result never holds an entry with empty
        // brackets.
        if (text.isEmpty() || patterns.trimmed().isEmpty()) continue;
        out.push_back(text + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return out.join(QStringLiteral(";;"));
}

IPrompter& Prompter()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static CDesktopPrompter desktop;
    return g_prompter ? *g_prompter : desktop;
}

// Stores just the pointer: the caller keeps the object alive until another one is set, and null
// brings the desktop prompter back.
void SetPrompter(IPrompter* prompter) { g_prompter = prompter; }

MessageAnswer CDesktopPrompter::ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                                            MessageIcon icon, MessageButtons buttons, DefaultButton defaultButton)
{
    QMessageBox box(IconOf(icon), caption, text, ButtonsOf(buttons), owner);
    // Goes from position to answer to Qt button. ButtonAt stays within the set, so the default is
    // one of the buttons passed to the constructor.
    box.setDefaultButton(StandardOf(ButtonAt(buttons, defaultButton)));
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
    // A missing file or a folder gives false without the desktop being asked to open anything.
    if (!QFileInfo(path).isFile()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Shortens a long path from the front, keeping its end: of 60 characters the last 50 remain behind
// the 4 of the lead, 54 in all. A path of exactly 54 is left whole.
QString FolderStatusText(const QString& path)
{
    constexpr qsizetype kWidth = 54;
    static const QString lead = QStringLiteral("/...");
    return path.size() <= kWidth ? path : lead + path.right(kWidth - lead.size());
}

QString CDesktopPrompter::ChooseFolder(QWidget* owner, const QString& caption, const QString& start)
{
    // Qt's own dialog, the one that can carry the status line under its view.
    QFileDialog dialog(owner, caption, start);
    dialog.setFileMode(QFileDialog::Directory);
    // The status label goes into the dialog's own layout, which a native dialog would not show.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    auto* status = new QLabel(&dialog);
    status->setObjectName(QStringLiteral("folderStatus"));
    // Paths that are empty or not folders are passed over, so the label keeps the last folder
    // shown.
    const auto show = [status](const QString& path) {
        if (!path.isEmpty() && QFileInfo(path).isDir()) status->setText(FolderStatusText(QFileInfo(path).absoluteFilePath()));
    };
    // Adds a row below the existing ones, spanning to the right edge. The label is a child of the
    // dialog and is destroyed with it.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(status, grid->rowCount(), 0, 1, -1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, status, show);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, status, show);
    // The folder the view moved to, however it got there (typed, entered, the history).
    if (auto* model = dialog.findChild<QFileSystemModel*>())
        QObject::connect(model, &QFileSystemModel::rootPathChanged, status, show);
    show(start);
    // The label is still empty when the start was empty or no folder; the dialog's actual
    // directory is shown instead.
    if (status->text().isEmpty()) show(dialog.directory().absolutePath());
    // Cancelling gives a null string, so callers test for an empty result.
    if (dialog.exec() != QDialog::Accepted) return QString();
    // value(0) gives an empty string for an empty list, where indexing would be out of bounds.
    return dialog.selectedFiles().value(0);
}

QString CDesktopPrompter::ChooseOpenFile(QWidget* owner, const QString& caption, const QString& filter,
                                         const QString& start)
{
    // Returns a null string when the user cancels, as the save chooser does.
    return QFileDialog::getOpenFileName(owner, caption, start, QtFileFilter(filter));
}

QString CDesktopPrompter::ChooseSaveFile(QWidget* owner, const QString& caption, const QString& filter,
                                         const QString& start)
{
    return QFileDialog::getSaveFileName(owner, caption, start, QtFileFilter(filter));
}

// Returns the dialog's result code, which is QDialog::Accepted or Rejected unless the dialog
// finishes with a value of its own.
int CDesktopPrompter::RunDialog(QDialog& dialog) { return dialog.exec(); }

// The position is in global screen coordinates. The result is the chosen action, or null when the
// menu is dismissed.
QAction* IPrompter::RunMenu(QMenu& menu, const QPoint& at) { return menu.exec(at); }

// Asks for the device count on each call and keeps no result, so the answer can change while the
// program runs.
bool CDesktopPrompter::HasAudioOutput()
{
    // ALSA's default device, which on a desktop reaches its sound server through the
    // server's ALSA plugin even where no sound card is the process's to open.
    return Platform::Sound::WaveDevice::OutputDeviceCount() > 0;
}

} // namespace Platform::Ui
