/*
 * Builds the modal browser dialog over a caller's BrowserSession and turns clicks, keys and
 * playback reports into changes of that session. The constructor fills the service choice, writes
 * the chosen service to the session and then loads the list, because the list shows what the
 * session names. Toolbar buttons call RunCommand directly, while shortcut keys reach it through a
 * queued call. UpdateControls derives the enabled state of the buttons from the selection, the
 * session's switches and the shared sound device. The device reports from another thread, so its
 * reports are posted to the GUI thread and end in OnPlaybackEnd.
 */
#include "Components/PromptVault/Browser/BrowserDialog.h"

#include "Components/PromptVault/Browser/BrowserPlayback.h"
#include "Components/PromptVault/Browser/ItemListView.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Components/PromptVault/Browser/PromptEditingStrings.h"
#include "Components/PromptVault/Browser/PromptVaultBrowserStrings.h"
#include "Platform/Ui/Prompter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace KELvo::PromptBrowser {

using namespace Platform;

namespace {

// fromStdString reads its bytes as UTF-8, so the string table has to supply that. The Bstr
// conversions below stay in UTF-16, which is also what QString holds.
QString Text(unsigned id) { return QString::fromStdString(PromptEditing::EditingText(id)); }
QString Text(const Bstr& text) { return QString::fromStdU16String(std::u16string(text.View())); }
Bstr ToBstr(const QString& text) { return Bstr(text.toStdU16String()); }

// The template's size, 310 x 164 dialog units of its 8-point font; the dialog is never
// made smaller than it opened.
constexpr QSize kInitialSize(465, 266);

// The toolbar resource's items in order; 0 is a separator. Item i shows text i of the
// toolbar's string, separators counted.
constexpr int kToolbarItems[] = {kCmdNew, kCmdDelete, 0, kCmdProperties, 0, kCmdPlay, kCmdStop};

// Stop has no case of its own and takes the default, so a command added to kToolbarItems without a
// case here would show the Stop image.
QStyle::StandardPixmap ImageOf(int command)
{
    switch (command) {
    case kCmdNew: return QStyle::SP_FileIcon;
    case kCmdDelete: return QStyle::SP_TrashIcon;
    case kCmdProperties: return QStyle::SP_FileDialogDetailedView;
    case kCmdPlay: return QStyle::SP_MediaPlay;
    default: return QStyle::SP_MediaStop;
    }
}

} // namespace

// Keeps a reference to the session, which must outlive the dialog. The widgets are made before the
// toolbar, the layouts and the first UpdateControls because each of those dereferences them. The
// signals are connected after the filling, so setting up the choices does not run the handlers.
BrowserDialog::BrowserDialog(BrowserSession& session, QWidget* parent) : QDialog(parent), session_(session)
{
    setObjectName(QStringLiteral("244"));
    setWindowTitle(Text(IDS_CAPTION));
    setWindowIcon(style()->standardIcon(QStyle::SP_MediaVolume));
    setModal(true);
    setSizeGripEnabled(true);

    // From here on forwarded keys arrive in OnShortcutKey; the destructor takes the registration
    // back.
    PromptEditing::KeyboardForwarder::Dialogs().Install(this);
    // Asked once per dialog: without an output, Play and Stop are not enabled by UpdateControls
    // for as long as the dialog lives.
    hasPlaybackDevice_ = Ui::Prompter().HasAudioOutput();
    // The device reports from its own thread; the dialog may be gone by the time it arrives.
    QPointer<BrowserDialog> self(this);
    // The callback does nothing on the device's thread but post to qApp, and the pointer is tested
    // when the posted call runs on the GUI thread. Testing it earlier would not help, since the
    // dialog can be destroyed while the call waits in the queue.
    SharedDevice().SetNotify([self](Sound::Notification) {
        QMetaObject::invokeMethod(
            qApp, [self] {
                if (self) self->OnPlaybackEnd();
            },
            Qt::QueuedConnection);
    });

    serviceLabel_ = new QLabel(Text(IDS_DLG_SERVICE), this);
    serviceLabel_->setObjectName(QStringLiteral("206"));
    services_ = new QComboBox(this);
    services_->setObjectName(QStringLiteral("255"));
    serviceLabel_->setBuddy(services_);
    list_ = new ItemListView(session_, this);
    list_->header()->setStretchLastSection(true);
    auto* languageLabel = new QLabel(Text(IDS_DLG_SHOW_LANGUAGE), this);
    languageLabel->setObjectName(QStringLiteral("204"));
    languages_ = new QComboBox(this);
    languages_->setObjectName(QStringLiteral("1000"));
    languageLabel->setBuddy(languages_);
    auto* deviceLabel = new QLabel(Text(IDS_DLG_PLAYBACK_DEVICE), this);
    deviceLabel->setObjectName(QStringLiteral("205"));
    devices_ = new QComboBox(this);
    devices_->setObjectName(QStringLiteral("1001"));
    deviceLabel->setBuddy(devices_);
    select_ = new QPushButton(Text(IDS_DLG_SELECT), this);
    select_->setObjectName(QStringLiteral("1"));
    close_ = new QPushButton(Text(IDS_DLG_CLOSE), this);
    close_->setObjectName(QStringLiteral("2"));
    // Enter alone chooses nothing: Select is a button to press, not the dialog's default.
    select_->setAutoDefault(false);
    close_->setAutoDefault(false);
    select_->setEnabled(false);
    // Built and filled, never shown.
    for (QWidget* hidden : {static_cast<QWidget*>(languageLabel), static_cast<QWidget*>(languages_),
                            static_cast<QWidget*>(deviceLabel), static_cast<QWidget*>(devices_)})
        hidden->hide();

    // The language choice: every language, then the offered ones in their fixed order.
    languages_->addItem(Text(IDS_ALL_LANGUAGES1), kAllLanguages);
    // The language id travels as the entry's data, which is what OnLanguageChanged reads; the text
    // is for display.
    for (PromptEditing::LANGID id : PromptEditing::kBrowserLanguages)
        languages_->addItem(QString::fromStdString(PromptEditing::LanguageName(id)), static_cast<int>(id));
    // A combo box makes its first added entry current by itself. Clearing that leaves no language
    // shown as chosen, and the session's own language stays in force.
    languages_->setCurrentIndex(-1);

    // Both layout branches below place toolbar_, so it has to exist by now.
    CreateToolbar();
    auto* top = new QHBoxLayout;
    if (session_.allowServiceSelection) {
        top->addWidget(serviceLabel_);
        top->addWidget(services_, 1);
        top->addWidget(toolbar_);
    } else {
        // The toolbar takes the service's place and keeps it when the dialog widens.
        serviceLabel_->hide();
        services_->hide();
        top->addWidget(toolbar_);
        top->addStretch(1);
    }
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(languageLabel);
    bottom->addWidget(languages_);
    bottom->addWidget(deviceLabel);
    bottom->addWidget(devices_);
    bottom->addStretch(1);
    bottom->addWidget(select_);
    bottom->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list_, 1);
    layout->addLayout(bottom);

    // Takes the larger value in each direction: a layout needing 500 x 240 would open at 500 x
    // 266.
    const QSize opened = kInitialSize.expandedTo(layout->minimumSize());
    resize(opened);
    setMinimumSize(opened);

    // FillServices runs first because it may change the session's service, which the list is then
    // loaded for. If the services cannot be listed, the list is left unloaded; if the caller fixed
    // the service, there is nothing to fill and the list loads at once.
    if (!session_.allowServiceSelection || FillServices()) list_->Refresh();
    devices_->addItem(Text(IDS_DLG_STANDARD_DEVICE));
    devices_->setCurrentIndex(0);

    // The session's item name follows the selection as it moves, so playing or opening properties
    // does not depend on Select having been pressed.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        list_->TakeSelectedItemName();
        UpdateControls();
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnDoubleClick(); });
    list_->onSelect = [this] { accept(); };
    // The activated signal comes from the user's choice and not from setCurrentIndex, so changes
    // made in code do not reload the list.
    connect(services_, &QComboBox::activated, this, [this] { OnServiceChanged(); });
    connect(languages_, &QComboBox::activated, this, [this] { OnLanguageChanged(); });
    connect(select_, &QPushButton::clicked, this, &BrowserDialog::accept);
    connect(close_, &QPushButton::clicked, this, &BrowserDialog::reject);
    UpdateControls();
}

BrowserDialog::~BrowserDialog()
{
    // Later reports must not reach a callback made for this dialog. One already posted is caught
    // by the QPointer test instead.
    SharedDevice().SetNotify(nullptr);
    PromptEditing::KeyboardForwarder::Dialogs().Remove();
}

void BrowserDialog::CreateToolbar()
{
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("59392")); // 0xE800
    toolbar_->setIconSize(QSize(16, 16));
    // Separators use up an index too: New is 0, Delete 1, a separator 2, Properties 3, a separator
    // 4, Play 5 and Stop 6.
    const QStringList texts = Text(IDS_TOOLBAR_TEXTS).split(QLatin1Char('|'));
    int item = 0;
    for (int command : kToolbarItems) {
        const int at = item++;
        if (!command) {
            toolbar_->addSeparator();
            continue;
        }
        // value() gives an empty text where the string has too few parts, so a short string costs
        // a label and not an out-of-range access.
        QAction* action = toolbar_->addAction(style()->standardIcon(ImageOf(command)), texts.value(at));
        action->setData(command);
        action->setToolTip(Text(static_cast<unsigned>(command)));
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    // Texts beside the images only where the service choice leaves the room.
    toolbar_->setToolButtonStyle(session_.allowServiceSelection ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    // Every button shown, none folded away behind the toolbar's extension.
    toolbar_->setMinimumWidth(toolbar_->sizeHint().width());
    ToolAction(kCmdStop)->setEnabled(false);
}

// Finds an action by the command stored as its data; null for an id the toolbar lacks. Callers
// passing one of the toolbar's own commands use the result unchecked, so removing an item from
// kToolbarItems means revisiting them.
QAction* BrowserDialog::ToolAction(int id) const
{
    for (QAction* action : toolbar_->actions())
        if (!action->isSeparator() && action->data().toInt() == id) return action;
    return nullptr;
}

int BrowserDialog::AddService(const QString& text, const QString& value)
{
    // Sorted by text as the user reads it; an equal text goes after those already there.
    int at = 0;
    while (at < services_->count() && QString::compare(services_->itemText(at), text, Qt::CaseInsensitive) <= 0) ++at;
    // With "Anna" and "Bob" present, "bob" compares equal to "Bob" without regard to case, passes
    // it and is inserted at 2.
    services_->insertItem(at, text, value);
    return at;
}

// Lists the store's services, then selects the one the session names and writes the selection
// back. Any failing call ends it with false, leaving the entries added so far and the session's
// service untouched.
bool BrowserDialog::FillServices()
{
    ComPtr<IMRServices> all;
    std::int32_t count = 0;
    if (FAILED(session_.GetServices(all.Put())) || !all || FAILED(all->get_Count(&count))) return false;
    for (std::int32_t k = 0; k < count; ++k) {
        ComPtr<IMRService> service;
        Bstr name, shown;
        if (FAILED(all->get_Item(k, service.Put())) || !service || FAILED(service->get_Name(&name)) ||
            FAILED(service->get_DisplayName(kAllLanguages, &shown)))
            return false;
        // A display name of one character or none names nothing a user could choose.
        if (shown.Length() >= 2) AddService(Text(shown), Text(name));
    }
    // A setting of fewer than two characters counts as no setting, and the first entry in sorted
    // order is taken.
    Bstr setting;
    if (FAILED(session_.GetService(&setting)) || setting.Length() < 2) {
        services_->setCurrentIndex(services_->count() ? 0 : -1);
    } else {
        const QString wanted = Text(setting);
        int chosen = -1;
        // Compares the service's name, not the shown text. The loop runs to the end, so among
        // entries with equal names the last is chosen.
        for (int i = 0; i < services_->count(); ++i)
            if (services_->itemData(i).toString() == wanted) chosen = i;
        if (chosen < 0) {
            // The store does not offer the caller's service, so it is added under its own name,
            // and the search by text then has an entry to find. Sorting puts longer texts with the
            // same beginning after it.
            AddService(wanted, wanted);
            for (int i = 0; i < services_->count() && chosen < 0; ++i)
                if (services_->itemText(i).startsWith(wanted, Qt::CaseInsensitive)) chosen = i;
        }
        services_->setCurrentIndex(chosen);
    }
    // Without any entry the Service stays what the caller set.
    if (services_->currentIndex() >= 0) session_.SetService(ToBstr(SelectedServiceValue()));
    return true;
}

QString BrowserDialog::SelectedServiceValue() const
{
    return services_->currentIndex() >= 0 ? services_->currentData().toString() : QString();
}

// Recomputes the state from scratch, so it can be called after any event and in any order. It
// needs the toolbar, the list and Select to exist.
void BrowserDialog::UpdateControls()
{
    const bool sel = list_->HasSelection();
    bool deletable = false;
    if (sel) {
        const ListEntry* entry = nullptr;
        if (SUCCEEDED(list_->EntryAt(list_->indexOfTopLevelItem(list_->selectedItems().first()), &entry)))
            deletable = entry->IsDeletable();
    }
    // Deleting takes three consents: a selected row, an entry that allows it and the caller's
    // switch.
    ToolAction(kCmdDelete)->setEnabled(sel && deletable && session_.enableDeleteButton);
    select_->setEnabled(session_.enableSelectButton && sel);
    session_.playing = SharedDevice().Mode() == Sound::DeviceMode::Playing;
    // playStarting_ stands in for the device's mode during the one update RunCommand makes right
    // after starting a sound.
    const bool playing = session_.playing || playStarting_;
    ToolAction(kCmdPlay)->setEnabled(!playing && hasPlaybackDevice_ && sel);
    ToolAction(kCmdStop)->setEnabled(playing && hasPlaybackDevice_);
    ToolAction(kCmdNew)->setEnabled(session_.enableNewButton && !playing);
    ToolAction(kCmdProperties)->setEnabled(sel && !playing);
}

void BrowserDialog::OnPlaybackEnd()
{
    // A report of a playback that a newer one replaced: the newer one still plays.
    if (SharedDevice().Mode() == Sound::DeviceMode::Playing) return;
    ToolAction(kCmdPlay)->setEnabled(true);
    ToolAction(kCmdStop)->setEnabled(false);
    ToolAction(kCmdNew)->setEnabled(session_.enableNewButton);
    ToolAction(kCmdProperties)->setEnabled(list_->HasSelection());
    session_.playing = false;
}

template <class F>
void BrowserDialog::Busy(F&& command)
{
    // The former value is restored rather than false, so a command run inside another does not
    // clear the outer one's mark. While the mark is set, OnShortcutKey refuses keys.
    const bool was = busy_;
    busy_ = true;
    command();
    busy_ = was;
    UpdateControls();
}

void BrowserDialog::TakeSelection()
{
    // With the service fixed by the caller there is no choice to write back, and the item name was
    // already taken when the selection changed.
    if (!list_->HasSelection() || !session_.allowServiceSelection) return;
    session_.SetService(ToBstr(SelectedServiceValue()));
    list_->TakeSelectedItemName();
}

void BrowserDialog::RunCommand(int id)
{
    switch (id) {
    case kCmdNew: Busy([this] { list_->NewItem(); }); break;
    case kCmdDelete:
        // The switch is tested again because a command can also come from a direct call of this
        // public method, not just from the enabled button.
        if (session_.enableDeleteButton) Busy([this] { list_->DeleteSelected(); });
        break;
    case kCmdProperties:
        Busy([this] {
            TakeSelection();
            list_->ShowProperties();
        });
        break;
    case kCmdPlay: {
        TakeSelection();
        session_.playing = true;
        // The language menu opens at the bottom left corner of the Play button.
        QPoint at = toolbar_->mapToGlobal(QPoint(0, 20));
        if (QWidget* button = toolbar_->widgetForAction(ToolAction(kCmdPlay)))
            at = toolbar_->mapToGlobal(button->geometry().bottomLeft());
        if (list_->PlaySelected(at)) {
            // Set for this single update, so that Stop is offered and Play is not, whatever mode
            // the device reports yet. Left set, it would keep the controls in the playing state
            // after the sound had ended.
            playStarting_ = true;
            UpdateControls();
            playStarting_ = false;
        } else {
            UpdateControls();
        }
        break;
    }
    case kCmdStop:
        // Stops without closing, unlike StopSharedDevice.
        SharedDevice().Stop();
        UpdateControls();
        break;
    default: break;
    }
}

void BrowserDialog::OnServiceChanged()
{
    const QString value = SelectedServiceValue();
    Bstr current;
    session_.GetService(&current);
    // Choosing the current service again keeps the list and its selection, as a reload is skipped.
    if (services_->currentIndex() < 0 || value == Text(current)) return;
    session_.SetService(ToBstr(value));
    list_->Refresh();
    UpdateControls();
}

void BrowserDialog::OnLanguageChanged()
{
    const std::int32_t language = languages_->currentIndex() >= 0 ? languages_->currentData().toInt() : kAllLanguages;
    if (language == session_.Language()) return;
    session_.SetLanguage(language);
    list_->Refresh();
    UpdateControls();
}

// A double click selects when Select is offered and otherwise opens the properties.
bool BrowserDialog::OnDoubleClick()
{
    if (!list_->HasSelection()) return false;
    TakeSelection();
    if (session_.enableSelectButton) {
        // Needed although TakeSelection has run, since that does nothing when the caller fixed the
        // service.
        list_->TakeSelectedItemName();
        // Chosen as by Select, but what plays goes on playing.
        QDialog::accept();
        return true;
    }
    list_->ShowProperties();
    UpdateControls();
    return true;
}

// The item name goes into the session before the dialog ends, because the caller reads the session
// once RunDialog returns.
void BrowserDialog::accept()
{
    SharedDevice().Close();
    list_->TakeSelectedItemName();
    QDialog::accept();
}

void BrowserDialog::reject()
{
    SharedDevice().Close();
    QDialog::reject();
}

// Answers whether the key was taken. A key whose button is disabled is refused like an unknown
// one.
bool BrowserDialog::OnShortcutKey(int key)
{
    if (busy_) return false;
    int command = 0;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With Select offered, Enter maps to no command and is left to the dialog's ordinary
        // handling.
        if (!session_.enableSelectButton) command = kCmdProperties;
        break;
    case Qt::Key_Insert:
    case Qt::Key_N: command = kCmdNew; break;
    case Qt::Key_Delete:
    case Qt::Key_D: command = kCmdDelete; break;
    case Qt::Key_P: command = kCmdPlay; break;
    case Qt::Key_T: command = kCmdStop; break;
    default: break;
    }
    QAction* action = command ? ToolAction(command) : nullptr;
    if (!action || !action->isEnabled()) return false;
    // Queued so that the key handler returns before the command runs. With the dialog as context,
    // Qt drops the call if the dialog is destroyed first.
    QMetaObject::invokeMethod(this, [this, command] { RunCommand(command); }, Qt::QueuedConnection);
    return true;
}

bool RunBrowserDialog(BrowserSession& session)
{
    BrowserDialog dialog(session, QApplication::activeWindow());
    return Ui::Prompter().RunDialog(dialog) == QDialog::Accepted;
}

} // namespace KELvo::PromptBrowser
