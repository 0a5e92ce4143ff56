/*
 * Shows one prompt item on a property page: name, description, language versions, and a player
 * with toolbar and slider. The constructor builds and wires the widgets, and LoadPage then starts
 * the page's logic through OnInitPage. User actions go out through calls such as SelectRow, Seek
 * and RunCommand, while ShowRows, ShowState and SetTexts bring the current state back to the
 * widgets. Two flags keep these directions apart: filling_ marks changes made by code, and
 * initialisedPage_ holds back edits, Apply and Reset until the page is loaded. Modal dialogs run
 * under a ForwardingPause, and device notifications are posted to the GUI thread.
 */
#include "Components/Mmc/PromptVaultConsole/GeneralPage.h"

#include "Components/Mmc/PromptVaultConsole/LanguagePage.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultSnapin.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Platform/Ui/Prompter.h"

#include <QAction>
#include <QApplication>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::PromptVaultConsole {

using namespace Platform;
using PromptEditing::EditingText;
using PromptEditing::ForwardingPause;
using PromptEditing::KeyboardForwarder;

namespace {

constexpr int kDialogId = 10020;
// Qt::UserRole itself holds the row's language, so the image number takes the next role.
constexpr int kImageRole = Qt::UserRole + 1;
// The editing table's texts of the page (prompt editing shares them).
constexpr unsigned kLanguageColumn = 10014, kStatusColumn = 10022, kDescriptionLabel = 10035,
                   kLocalesLabel = 10036, kAddLabel = 10037, kRemoveLabel = 10038, kLengthLabel = 10039,
                   kStatusLabel = 10040, kModifiedLabel = 10041, kUnknownField = 10042, kFolderMissing = 10009,
                   kSaveAs = 10043;

QString E(unsigned id)
{
    return QString::fromStdString(EditingText(id));
}

QString Qs(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

// Fills in no item data: the fact labels show the unknown text until ShowState replaces it. The
// timer gets its interval here but is not started here.
CPageGeneral::CPageGeneral(const std::string& user, const std::string& service, const std::string& itemName,
                           std::function<void()> applied, Sync::Clock* clock, QWidget* parent)
    : CBasePageEx(kDialogId, Q(IDS_PAGE_GENERAL_TITLE), QString::fromStdU16String(kHelpTopic), parent),
      CPageGeneralCore(user, service, itemName, clock), applied_(std::move(applied))
{
    SetMessageTexts(Q(IDS_PROJNAME), QString());
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] { Timer(); });

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("10016"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(32, 32));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("10017"));
    name_->setMaxLength(128);
    description_ = new QPlainTextEdit(this);
    description_->setObjectName(QStringLiteral("10023"));
    description_->setTabChangesFocus(true);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("1027"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({E(kLanguageColumn), E(kStatusColumn)});
    list_->header()->resizeSection(0, 160);
    list_->header()->resizeSection(1, 80);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    add_ = new QPushButton(E(kAddLabel), this);
    add_->setObjectName(QStringLiteral("10022"));
    remove_ = new QPushButton(E(kRemoveLabel), this);
    remove_->setObjectName(QStringLiteral("10019"));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("10025"));
    slider_->setRange(0, kSliderMax);
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("10027"));
    toolbar_->setIconSize(QSize(16, 15));
    const struct {
        int id;
        QStyle::StandardPixmap pixmap;
    } tools[] = {{kCmdPlay, QStyle::SP_MediaPlay},      {kCmdStop, QStyle::SP_MediaStop},
                 {kCmdRecord, QStyle::SP_DialogYesButton}, {0, QStyle::SP_CustomBase},
                 {kCmdOpen, QStyle::SP_DialogOpenButton},  {kCmdSave, QStyle::SP_DialogSaveButton}};
    // The entry with id 0 stands for the separator. The other ids serve as object name, tooltip
    // text id and action data, and ToolAction finds the button again by that data.
    for (const auto& t : tools) {
        if (!t.id) {
            toolbar_->addSeparator();
            continue;
        }
        QAction* action = toolbar_->addAction(style()->standardIcon(t.pixmap), QString());
        action->setObjectName(QString::number(t.id));
        action->setToolTip(E(static_cast<unsigned>(t.id)));
        action->setData(t.id);
        // The lambda runs long after the local table is gone, so it captures its own copy of the
        // id.
        const int id = t.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
    lengthText_ = new QLabel(E(kUnknownField), this);
    lengthText_->setObjectName(QStringLiteral("1028"));
    statusText_ = new QLabel(E(kUnknownField), this);
    statusText_->setObjectName(QStringLiteral("10028"));
    modifiedText_ = new QLabel(E(kUnknownField), this);
    modifiedText_->setObjectName(QStringLiteral("202"));

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(name_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel(E(kLengthLabel), this));
    buttons->addWidget(lengthText_);
    buttons->addStretch(1);
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    auto* player = new QHBoxLayout;
    player->addWidget(toolbar_);
    player->addWidget(slider_, 1);
    auto* facts = new QFormLayout;
    facts->addRow(E(kStatusLabel), statusText_);
    facts->addRow(E(kModifiedLabel), modifiedText_);
    const auto line = [this] {
        auto* l = new QFrame(this);
        l->setFrameShape(QFrame::HLine);
        l->setFrameShadow(QFrame::Sunken);
        return l;
    };
    // The buddy link lets a mnemonic in the label's text move the focus to the widget it
    // describes.
    const auto label = [this](unsigned id, QWidget* buddy) {
        auto* l = new QLabel(E(id), this);
        l->setBuddy(buddy);
        return l;
    };
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(line());
    layout->addWidget(label(kDescriptionLabel, description_));
    layout->addWidget(description_);
    layout->addWidget(line());
    layout->addWidget(label(kLocalesLabel, list_));
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    layout->addLayout(player);
    layout->addWidget(line());
    layout->addLayout(facts);

    connect(add_, &QPushButton::clicked, this, [this] { AddLanguage(); });
    connect(remove_, &QPushButton::clicked, this, [this] { RemoveLanguage(); });
    // ShowRows clears the list and selects a row again, which also raises this signal. Without the
    // filling_ check, a redraw would be taken for a choice by the user. An empty selection is
    // passed on as -1.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (filling_) return;
        const QList<QTreeWidgetItem*> rows = list_->selectedItems();
        SelectRow(rows.isEmpty() ? -1 : list_->indexOfTopLevelItem(rows.front()));
    });
    // textEdited comes from typing and not from setText, so this connection needs no guard of its
    // own. The description's textChanged below comes from both.
    connect(name_, &QLineEdit::textEdited, this, [this] { TextEdited(); });
    connect(description_, &QPlainTextEdit::textChanged, this, [this] {
        if (filling_ || !initialisedPage_) return;
        const QString text = description_->toPlainText();
        // QPlainTextEdit has no length limit of its own, so the text is cut after the fact:
        // pasting 300 characters into an empty field leaves the first 255. Signals are blocked
        // because setPlainText would otherwise enter this handler again, and the cursor is put at
        // the end because replacing the text resets it.
        if (text.size() > 255) {
            QSignalBlocker block(description_);
            description_->setPlainText(text.left(255));
            description_->moveCursor(QTextCursor::End);
        }
        TextEdited();
    });
    connect(slider_, &QSlider::sliderMoved, this, [this] { Seek(kThumbTrack); });
    // Letting go of the thumb reports the final position first and then the end of the scroll.
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        Seek(kThumbPosition);
        Seek(kEndScroll);
    });
    // Covers keyboard, wheel and groove steps. Dragging arrives as a different action, falls to
    // the default branch and is handled by sliderMoved and sliderReleased.
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        int code = -1;
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: code = kLineDown; break;
        case QAbstractSlider::SliderSingleStepSub: code = kLineUp; break;
        case QAbstractSlider::SliderPageStepAdd: code = kPageDown; break;
        case QAbstractSlider::SliderPageStepSub: code = kPageUp; break;
        case QAbstractSlider::SliderToMinimum: code = kTop; break;
        case QAbstractSlider::SliderToMaximum: code = kBottom; break;
        default: return;
        }
        Seek(code);
        // Qt raises actionTriggered before the slider's value takes the new position. Queuing the
        // end of the scroll lets it run after that, when SliderPosition returns the new value.
        QMetaObject::invokeMethod(this, [this] { Seek(kEndScroll); }, Qt::QueuedConnection);
    });
}

// Remove is called only if LoadPage ran, since that is where Install is called.
CPageGeneral::~CPageGeneral()
{
    timer_.stop();
    if (initialisedPage_) KeyboardForwarder::Pages().Remove();
    // The device's thread ends before the page it reports to.
    m_mciDevice.Close();
}

// Returns null for an id without a button, which ShowState checks before using the result.
QAction* CPageGeneral::ToolAction(int id) const
{
    for (QAction* a : toolbar_->actions())
        if (a->data().toInt() == id) return a;
    return nullptr;
}

// Nothing is left to do here, as the constructor has already made and connected the controls.
void CPageGeneral::SetupControls() {}

// The flag is set before OnInitPage, so edits and Apply count from that point on. If the item
// turns out not to be valid, the controls are still enabled or disabled here, while the status and
// date keep their unknown text.
void CPageGeneral::LoadPage()
{
    KeyboardForwarder::Pages().Install(this);
    initialisedPage_ = true;
    OnInitPage();
    if (!IsValid()) ShowState();
}

void CPageGeneral::TextEdited()
{
    if (filling_ || !initialisedPage_) return;
    namesChanged_ = true;
    SetModified(true);
}

// A page that was never loaded, or has no valid item, has nothing to save and reports success so
// that it does not hold up the sheet. changed_ is cleared first, so that only a NotifyChanged
// during this Apply counts. When Apply fails, applied_ is not called.
bool CPageGeneral::OnApply()
{
    if (!initialisedPage_ || !IsValid()) return true;
    changed_ = false;
    if (!Apply()) return false;
    // The item hears of a change, and a new prompt's node of every Apply that succeeded.
    if ((changed_ || newPrompt_) && applied_) applied_();
    return true;
}

void CPageGeneral::OnReset()
{
    if (initialisedPage_) Cancel();
}

void CPageGeneral::NotifyChanged()
{
    changed_ = true;
}

std::string CPageGeneral::GetTitle()
{
    return ConsoleText(IDS_PROJNAME);
}

// True means Yes or Ok. A yes/no question has its second button as the default, so pressing Enter
// without reading does not agree to it.
bool CPageGeneral::Message(const std::string& text, Icon icon, bool yesNo)
{
    Ui::MessageIcon shown = Ui::MessageIcon::Information;
    switch (icon) {
    case Icon::Information: shown = Ui::MessageIcon::Information; break;
    case Icon::Warning: shown = Ui::MessageIcon::Exclamation; break;
    case Icon::Error: shown = Ui::MessageIcon::Stop; break;
    case Icon::Question: shown = Ui::MessageIcon::Question; break;
    }
    ForwardingPause pause(KeyboardForwarder::Pages());
    const Ui::MessageAnswer answer =
        Ui::Prompter().ShowMessage(this, Qs(text), Qs(GetTitle()), shown,
                                   yesNo ? Ui::MessageButtons::YesNo : Ui::MessageButtons::Ok,
                                   yesNo ? Ui::DefaultButton::Second : Ui::DefaultButton::First);
    return answer == Ui::MessageAnswer::Yes || answer == Ui::MessageAnswer::Ok;
}

std::string CPageGeneral::ChooseOpenFile(const std::string& filter)
{
    ForwardingPause pause(KeyboardForwarder::Pages());
    return Ui::Prompter().ChooseOpenFile(window(), QString(), Qs(filter), QString()).toStdString();
}

std::string CPageGeneral::ChooseSaveFile(const std::string& filter, const std::string& proposed, bool* firstFilter)
{
    // The file-OK check: a folder that is not there is made, and one that cannot be made
    // is named and the choice offered again.
    for (;;) {
        // The inner block ends the pause as soon as the dialog closes. The message further down
        // takes a pause of its own.
        QString path;
        {
            ForwardingPause pause(KeyboardForwarder::Pages());
            path = Ui::Prompter().ChooseSaveFile(window(), QString(), Qs(filter), Qs(proposed));
        }
        if (path.isEmpty()) return {};
        if (firstFilter) *firstFilter = true;
        // A bare file name has no folder part and skips the check. A missing folder is created at
        // once, so it exists even if the caller then writes nothing. After a failure the dialog
        // opens again with the same proposed name.
        const std::string folder = PromptEditing::FolderOf(path.toStdString());
        if (!folder.empty() && !PromptEditing::PathExists(folder) && !PromptEditing::CreateDirectoryPath(folder)) {
            ForwardingPause pause(KeyboardForwarder::Pages());
            Ui::Prompter().ShowMessage(window(),
                                       Qs(PromptEditing::FormatText(EditingText(kFolderMissing), {folder})),
                                       E(kSaveAs), Ui::MessageIcon::Information);
            continue;
        }
        return path.toStdString();
    }
}

// Returns -1 when the dialog is cancelled, so callers have to test for it before treating the
// result as a language.
std::int32_t CPageGeneral::ChooseLocale(const std::vector<std::uint16_t>& excluded)
{
    ForwardingPause pause(KeyboardForwarder::Pages());
    CSelectLocaleDlg dialog(excluded, window());
    if (Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return -1;
    return dialog.ChosenLanguage();
}

std::string CPageGeneral::NameText()
{
    return name_->text().toStdString();
}

std::string CPageGeneral::DescriptionText()
{
    return description_->toPlainText().left(255).toStdString();
}

// setPlainText raises textChanged, which would mark the page as modified merely by showing the
// stored texts. filling_ suppresses that and has to be cleared again before the user types.
void CPageGeneral::SetTexts(const std::string& name, const std::string& description)
{
    filling_ = true;
    name_->setText(Qs(name));
    description_->setPlainText(Qs(description));
    filling_ = false;
}

void CPageGeneral::SetNameText(const std::string& name)
{
    filling_ = true;
    name_->setText(Qs(name));
    filling_ = false;
}

void CPageGeneral::FocusName()
{
    name_->setFocus();
}

int CPageGeneral::SliderPosition()
{
    return slider_->value();
}

// Unless the user is holding the thumb, setValue raises none of the signals connected to Seek, so
// moving the slider from code does not start a seek.
void CPageGeneral::SetSlider(int position)
{
    slider_->setValue(position);
}

// Row i of the list stands for rows_[i]. The selection handler passes the list index straight to
// SelectRow, so the list must not be sorted or filtered on its own.
void CPageGeneral::ShowRows()
{
    filling_ = true;
    list_->clear();
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        const LanguageVersion* v = RowVersion(i);
        auto* row = new QTreeWidgetItem;
        row->setText(0, Qs(PromptEditing::LanguageName(static_cast<PromptEditing::LANGID>(rows_[std::size_t(i)]))));
        row->setText(1, Qs(RowStatusText(i)));
        // Image 0 means the version's file is present. Image 1 covers both a missing file and a
        // row without a version.
        const int image = v && v->filePresent ? 0 : 1;
        row->setData(0, kImageRole, image);
        row->setIcon(0, style()->standardIcon(image == 0 ? QStyle::SP_MediaVolume : QStyle::SP_MediaVolumeMuted));
        row->setData(0, Qt::UserRole, rows_[std::size_t(i)]);
        list_->addTopLevelItem(row);
    }
    // selected_ may be -1 or lie past a list that has become shorter, and then no row is selected.
    if (selected_ >= 0 && selected_ < list_->topLevelItemCount()) list_->topLevelItem(selected_)->setSelected(true);
    filling_ = false;
}

// Besides updating the controls, this keeps the keyboard focus usable. If the control that had it
// becomes disabled, the focus moves to the toolbar. When a later call enables that control again,
// it gets the focus back.
void CPageGeneral::ShowState()
{
    // Has to be read before the setEnabled calls, because Qt takes the focus away from a widget
    // that is disabled. The toolbar is not remembered, since it is only the place where the focus
    // waits.
    QWidget* focused = QApplication::focusWidget();
    if (focused && focused->isEnabled() && focused != toolbar_ && !toolbar_->isAncestorOf(focused))
        focusMemory_ = focused;
    add_->setEnabled(IsEnabled(kFlagAdd));
    remove_->setEnabled(IsEnabled(kFlagRemove));
    name_->setEnabled(IsEnabled(kFlagName));
    description_->setEnabled(IsEnabled(kFlagDescription));
    list_->setEnabled(IsEnabled(kFlagList));
    slider_->setEnabled(IsEnabled(kFlagSlider));
    const struct {
        int id;
        std::uint32_t bit;
    } tools[] = {{kCmdPlay, kFlagPlay}, {kCmdStop, kFlagStop}, {kCmdRecord, kFlagRecord}, {kCmdOpen, kFlagOpen},
                 {kCmdSave, kFlagSave}};
    for (const auto& t : tools)
        if (QAction* a = ToolAction(t.id)) a->setEnabled(IsEnabled(t.bit));
    lengthText_->setText(Qs(Length()));
    if (IsValid()) {
        statusText_->setText(Qs(PromptStatusText(record_.Status())));
        modifiedText_->setText(Qs(SystemDateText(record_.LastModified())));
    }
    if (focusMemory_ && !focusMemory_->isEnabled()) {
        toolbar_->setFocus();
    } else if (focusMemory_ && focusMemory_->isEnabled() && isAncestorOf(focusMemory_) && focusMemory_ != focused) {
        // The memory is cleared once the focus is handed back, so later updates do not pull the
        // user out of another control.
        focusMemory_->setFocus();
        focusMemory_ = nullptr;
    }
}

// Each arming takes a new generation number, which travels with the notification so that
// OnDeviceNotify learns which arming it belongs to.
void CPageGeneral::ArmNotify()
{
    const unsigned generation = NextGeneration();
    // The page may be destroyed while a notification is queued. The call is therefore posted to
    // the application object, and the pointer, which Qt clears on destruction, is tested in the
    // GUI thread.
    QPointer<CPageGeneral> self(this);
    m_mciDevice.SetNotifyWindow([self, generation](Sound::Notification n) {
        // From the device's thread to the page's.
        QMetaObject::invokeMethod(
            qApp, [self, n, generation] {
                if (self) self->OnDeviceNotify(n, generation);
            },
            Qt::QueuedConnection);
    });
}

// Returns true for the five command letters even when the command is disabled, in which case
// nothing is posted. Other keys return false.
bool CPageGeneral::OnShortcutKey(int key)
{
    if (key < Qt::Key_A || key > Qt::Key_Z) return false;
    // Turns the Qt key into a plain letter: Key_O lies 14 after Key_A, and 'A' + 14 is 'O'.
    const int letter = 'A' + (key - Qt::Key_A);
    bool handled = false;
    // Posted, as the toolbar's command would be.
    std::uint32_t bit = 0;
    switch (letter) {
    case 'O': bit = kFlagOpen; break;
    case 'P': bit = kFlagPlay; break;
    case 'R': bit = kFlagRecord; break;
    case 'S': bit = kFlagSave; break;
    case 'T': bit = kFlagStop; break;
    default: return false;
    }
    handled = true;
    // The command is checked now but runs from the event loop. With the page as context, Qt drops
    // the posted call if the page is destroyed first.
    if (IsEnabled(bit))
        QMetaObject::invokeMethod(this, [this, letter] { Shortcut(letter); }, Qt::QueuedConnection);
    return handled;
}

} // namespace KELvo::PromptVaultConsole
