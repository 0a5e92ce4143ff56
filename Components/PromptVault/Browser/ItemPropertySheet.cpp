/*
 * Runs the property page on which one item's display name, description and languages are edited
 * and its sounds played, recorded, imported and exported. The item's state lives in item_, with
 * one list row per effective language leading back to its record by language id.
 * UpdateCommandState turns that state and the playing, recording and dragging flags into a bit
 * mask, and UpdateControls applies it to the widgets, so a change of state has to be followed by
 * UpdateControls. Sound passes through a temporary file when it is played or recorded. Edits are
 * committed by OnApply or rolled back by OnReset, both of which stop the sound first.
 */
#include "Components/PromptVault/Browser/ItemPropertySheet.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Components/PromptVault/Browser/PromptEditingStrings.h"
#include "Components/PromptVault/Browser/SelectLocaleDialog.h"
#include "Components/PromptVault/Browser/WaveFile.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/Variant.h"

#include <QAction>
#include <QApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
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

#include <cmath>

namespace KELvo::PromptEditing {

using namespace Platform;
using Platform::Ui::DefaultButton;
using Platform::Ui::MessageAnswer;
using Platform::Ui::MessageButtons;
using Platform::Ui::MessageIcon;

namespace {

// The trackbar measures a share of the sound, not time: 5000 is the middle whatever the length.
constexpr int kTrackbarMax = 10000;
constexpr std::size_t kMaxLanguages = 72; // Add stays possible below the 73 offered
// Both roles are stored on column 0 of a language row. The language id is what SelectedRecord and
// OnApply use to get from a row to its record.
constexpr int kLangRole = Qt::UserRole;
constexpr int kFileRole = Qt::UserRole + 1;

QString Text(unsigned id)
{
    return QString::fromStdString(EditingText(id));
}

std::string Utf8(const std::u16string& s)
{
    return Utf16ToUtf8(s);
}

std::string Utf8(const QString& s)
{
    return s.toStdString();
}

// The repository's failure, carried as a COM error to the handler that shows the message.
void Check(HRESULT hr)
{
    CheckComResult(hr);
}

// The connection message is shown once in the process.
bool g_connectionErrorShown = false;

// Anything that is neither System nor User reads as modified.
QString StatusTextOf(MRItemStatus status)
{
    if (status == MRItemStatus_System) return Text(IDS_STATUS_ORIGINAL);
    if (status == MRItemStatus_User) return Text(IDS_STATUS_USER);
    return Text(IDS_STATUS_MODIFIED);
}

} // namespace

// Builds and connects the widgets only; the repository is first used when the page is shown. A
// null clock selects the steady clock. Recording times and the wait in StopSound are taken from
// this clock, so a caller can supply its own.
CItemGeneralPage::CItemGeneralPage(const std::u16string& user, const std::u16string& service,
                                   const std::u16string& name, ComPtr<IPromptVault> repository,
                                   Platform::Sync::Clock* clock)
    : CItemPageCore(user, service, name), repository_(std::move(repository)),
      clock_(clock ? clock : &Platform::Sync::SteadyClock::instance())
{
    setWindowTitle(Text(IDS_PAGE_GENERAL));
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &CItemGeneralPage::OnTimer);

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(32, 32));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setMaxLength(128);
    description_ = new QPlainTextEdit(this);
    description_->setObjectName(QStringLiteral("description"));
    description_->setTabChangesFocus(true);
    locales_ = new QTreeWidget(this);
    locales_->setObjectName(QStringLiteral("locales"));
    locales_->setColumnCount(2);
    locales_->setHeaderLabels({Text(IDS_COLUMN_LANGUAGE), Text(IDS_COLUMN_STATUS)});
    locales_->header()->resizeSection(0, 160);
    locales_->setRootIsDecorated(false);
    locales_->setSelectionMode(QAbstractItemView::SingleSelection);
    add_ = new QPushButton(Text(IDS_ADD), this);
    remove_ = new QPushButton(Text(IDS_REMOVE), this);
    length_ = new QLabel(Text(IDS_UNKNOWN), this);
    trackbar_ = new QSlider(Qt::Horizontal, this);
    trackbar_->setRange(0, kTrackbarMax);
    toolbar_ = new QToolBar(this);
    toolbar_->setIconSize(QSize(16, 15));
    // Each id serves twice, as the string id of the tooltip and as the command passed to
    // RunCommand. An id of 0 stands for a separator.
    const struct {
        int id;
        QStyle::StandardPixmap pixmap;
    } tools[] = {{kPlay, QStyle::SP_MediaPlay},
                 {kStop, QStyle::SP_MediaStop},
                 {kRecord, QStyle::SP_DialogYesButton},
                 {0, QStyle::SP_CustomBase},
                 {kOpen, QStyle::SP_DialogOpenButton},
                 {kSave, QStyle::SP_DialogSaveButton}};
    for (const auto& t : tools) {
        if (!t.id) {
            toolbar_->addSeparator();
            continue;
        }
        QAction* action = toolbar_->addAction(style()->standardIcon(t.pixmap), QString());
        action->setToolTip(Text(static_cast<unsigned>(t.id)));
        // ToolAction finds the button again by this value when UpdateControls enables or disables
        // it.
        action->setData(t.id);
        const int id = t.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
    status_ = new QLabel(Text(IDS_UNKNOWN_FIELD), this);
    modifiedText_ = new QLabel(Text(IDS_UNKNOWN_FIELD), this);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(name_, 1);
    auto* lengthRow = new QHBoxLayout;
    lengthRow->addWidget(new QLabel(Text(IDS_LENGTH_LABEL), this));
    lengthRow->addWidget(length_);
    lengthRow->addStretch(1);
    lengthRow->addWidget(add_);
    lengthRow->addWidget(remove_);
    auto* player = new QHBoxLayout;
    player->addWidget(toolbar_);
    player->addWidget(trackbar_, 1);
    auto* facts = new QFormLayout;
    facts->addRow(Text(IDS_STATUS_LABEL), status_);
    facts->addRow(Text(IDS_MODIFIED_LABEL), modifiedText_);
    const auto line = [this] {
        auto* l = new QFrame(this);
        l->setFrameShape(QFrame::HLine);
        l->setFrameShadow(QFrame::Sunken);
        return l;
    };
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(line());
    // The labels' mnemonics move the focus to the boxes they name.
    const auto label = [this](unsigned id, QWidget* buddy) {
        auto* l = new QLabel(Text(id), this);
        l->setBuddy(buddy);
        return l;
    };
    layout->addWidget(label(IDS_DESCRIPTION_LABEL, description_));
    layout->addWidget(description_);
    layout->addWidget(line());
    layout->addWidget(label(IDS_LOCALES_LABEL, locales_));
    layout->addWidget(locales_, 1);
    layout->addLayout(lengthRow);
    layout->addLayout(player);
    layout->addWidget(line());
    layout->addLayout(facts);

    connect(add_, &QPushButton::clicked, this, &CItemGeneralPage::AddLocale);
    connect(remove_, &QPushButton::clicked, this, &CItemGeneralPage::RemoveLocale);
    connect(locales_, &QTreeWidget::itemSelectionChanged, this, &CItemGeneralPage::UpdateControls);
    // textEdited reports typing only, so OnApply can write the trimmed name back with setText
    // without marking the page modified.
    connect(name_, &QLineEdit::textEdited, this, &CItemGeneralPage::MarkModified);
    connect(description_, &QPlainTextEdit::textChanged, this, [this] {
        // Unlike the name's signal, textChanged also fires when code sets the text, hence the
        // checks before the page is marked modified.
        if (!initialised_ || description_->signalsBlocked()) return;
        // The description holds 255 characters at most.
        const QString text = description_->toPlainText();
        if (text.size() > 255) {
            // Blocked so that putting the shortened text back does not enter this handler again.
            // setPlainText also sends the caret to the start, so it is moved to the end, where
            // typing can go on.
            QSignalBlocker block(description_);
            description_->setPlainText(text.left(255));
            description_->moveCursor(QTextCursor::End);
        }
        MarkModified();
    });
    // The slider's signals are translated into scroll codes for OnTrackbar: a drag gives
    // kThumbTrack repeatedly, then kThumbPosition and kEndTrack on release.
    connect(trackbar_, &QSlider::sliderMoved, this, [this] { OnTrackbar(kThumbTrack); });
    connect(trackbar_, &QSlider::sliderReleased, this, [this] {
        OnTrackbar(kThumbPosition);
        OnTrackbar(kEndTrack);
    });
    connect(trackbar_, &QSlider::actionTriggered, this, [this](int action) {
        // SliderMove is left out because dragging is already reported by the two signals above.
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
        OnTrackbar(kLineMove);
        // actionTriggered is emitted before the slider's value takes on the new position. Queuing
        // the end code lets the value settle first; called directly, PlaySelected would resume
        // from the old place.
        QMetaObject::invokeMethod(this, [this] { OnTrackbar(kEndTrack); }, Qt::QueuedConnection);
    });
}

CItemGeneralPage::~CItemGeneralPage()
{
    timer_.stop();
    KeyboardForwarder::Pages().Remove();
    // The device's thread ends here, before the page it reports to.
    device_.Close();
}

QAction* CItemGeneralPage::ToolAction(int id) const
{
    for (QAction* a : toolbar_->actions())
        if (a->data().toInt() == id) return a;
    return nullptr;
}

void CItemGeneralPage::showEvent(QShowEvent* event)
{
    CPropertyPage::showEvent(event);
    // Only the first show loads the item, so hiding the page and showing it again keeps unsaved
    // edits.
    if (!initialised_) InitPage();
}

MessageAnswer CItemGeneralPage::Box(const std::string& text, MessageIcon icon, MessageButtons buttons,
                                    DefaultButton defaultButton)
{
    // The pause lasts until the message is answered. The page's other prompts and dialogs are
    // wrapped the same way, and a new one should be too.
    ForwardingPause pause(KeyboardForwarder::Pages());
    return Platform::Ui::Prompter().ShowMessage(this, QString::fromStdString(text), Text(IDS_CAPTION), icon, buttons,
                                                defaultButton);
}

// Connects on first use and then reuses the connection, asking on each call whether it is still
// valid. A failure drops it, so the next call connects afresh. Only the first failure in the
// process shows a message; later ones just return false. Callers that only want the check pass
// null.
bool CItemGeneralPage::GetConnection(ComPtr<IMRConnection>* out)
{
    try {
        if (!connection_) {
            if (!repository_) ThrowComError(E_FAIL);
            Check(repository_->Connect(Bstr(item_.User()), connection_.Put()));
        }
        VARIANT_BOOL valid = VARIANT_FALSE;
        Check(connection_->get_IsValid(&valid));
        if (valid == VARIANT_FALSE) ThrowComError(E_FAIL);
        if (out) *out = connection_;
        return true;
    } catch (const ComError&) {
        connection_ = nullptr;
        if (!g_connectionErrorShown) {
            g_connectionErrorShown = true;
            ForwardingPause pause(KeyboardForwarder::Pages());
            Platform::Ui::Prompter().ShowMessage(QApplication::focusWidget(), Text(IDS_CONNECTION_FAILED),
                                                 Text(IDS_CAPTION), MessageIcon::Stop);
        }
        return false;
    }
}

// Unlike a failed connection, a missing repository is reported on every call. Null for out makes
// this a plain check.
HRESULT CItemGeneralPage::GetRepository(ComPtr<IPromptVault>* out)
{
    if (!repository_) {
        ForwardingPause pause(KeyboardForwarder::Pages());
        Platform::Ui::Prompter().ShowMessage(QApplication::focusWidget(), Text(IDS_REPOSITORY_MISSING),
                                             Text(IDS_CAPTION), MessageIcon::Stop);
        return E_FAIL;
    }
    if (out) *out = repository_;
    return S_OK;
}

// Has to run before the page is first shown: InitPage takes an item that already has a language as
// new and then neither loads nor reopens it.
bool CItemGeneralPage::InitNewItem(const std::u16string& displayName, std::uint16_t langId)
{
    ComPtr<IMRConnection> connection;
    if (!GetConnection(&connection)) return false;
    return item_.CreateLanguage(connection.Get(), displayName, langId);
}

void CItemGeneralPage::InitPage()
{
    // Set before anything can fail, for two reasons: UpdateControls and MarkModified do nothing
    // until it is true, and a failed load is not tried again on the next show.
    initialised_ = true;
    KeyboardForwarder::Pages().Install(this);
    canPlay_ = Platform::Sound::WaveDevice::OutputDeviceCount() > 0;
    canRecord_ = Platform::Sound::WaveDevice::InputDeviceCount() > 0;
    ComPtr<IMRConnection> connection;
    if (!GetConnection(&connection)) return;
    // No languages yet means the item has still to be read from the repository; a new item got its
    // first language in InitNewItem.
    const bool existing = item_.Languages().empty();
    if (existing && !item_.Load(connection.Get())) {
        Box(FormatText(EditingText(IDS_CANNOT_OPEN_ITEM), {Utf8(item_.Name())}), MessageIcon::Stop);
        return;
    }
    if (existing && FAILED(item_.ReopenForChange(connection.Get()))) {
        Box(EditingText(IDS_CANNOT_REOPEN), MessageIcon::Exclamation);
        // Each command bit requires editable_, so an item that could not be reopened is shown with
        // every command off, Play included.
        editable_ = false;
    } else {
        editable_ = true;
    }
    FillLocales();
    if (locales_->topLevelItemCount() > 0) locales_->topLevelItem(0)->setSelected(true);
    {
        // initialised_ is already true here, so without the blockers filling the description would
        // mark an untouched item as modified.
        QSignalBlocker a(name_), b(description_);
        name_->setText(QString::fromStdU16String(item_.DisplayName()));
        description_->setPlainText(QString::fromStdU16String(item_.Description()));
    }
    trackbar_->setValue(0);
    UpdateControls();
}

void CItemGeneralPage::SetRowFile(QTreeWidgetItem* row, bool exists)
{
    row->setData(0, kFileRole, exists);
    row->setIcon(0, style()->standardIcon(exists ? QStyle::SP_MediaVolume : QStyle::SP_MediaVolumeMuted));
}

// Inserts at the given row; a negative index or one past the end appends. RemoveLocale and
// MakeSelectedWritable pass the old index so that a replaced language keeps its place.
void CItemGeneralPage::AddRow(const LanguageRecord& record, int at)
{
    auto* row = new QTreeWidgetItem;
    row->setText(0, QString::fromStdString(LanguageName(record.langId)));
    row->setText(1, StatusTextOf(record.status));
    row->setData(0, kLangRole, static_cast<int>(record.langId));
    SetRowFile(row, record.fileExists);
    if (at < 0 || at > locales_->topLevelItemCount()) locales_->addTopLevelItem(row);
    else locales_->insertTopLevelItem(at, row);
}

void CItemGeneralPage::FillLocales()
{
    ComPtr<IMRConnection> connection;
    if (FAILED(GetRepository(nullptr)) || !GetConnection(&connection)) return;
    for (const auto& [id, entry] : item_.Languages()) {
        LanguageRecord* record = entry.Effective();
        // A language without an effective record gets no row, so the list can be shorter than
        // item_.Languages().
        if (!record) continue;
        VARIANT_BOOL exists = VARIANT_FALSE;
        // The file flag is refreshed from the repository here. A record without an item, or a call
        // that fails, counts as having no file.
        record->fileExists = record->item && SUCCEEDED(record->item->DoesFileExist(&exists)) && exists != VARIANT_FALSE;
        AddRow(*record);
    }
}

int CItemGeneralPage::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = locales_->selectedItems();
    return selected.isEmpty() ? -1 : locales_->indexOfTopLevelItem(selected.front());
}

// Looks the record up afresh from the row's language id on each call. Records can be replaced or
// removed, so a pointer from here should not be kept across MakeSelectedWritable or
// RemoveLanguage.
LanguageRecord* CItemGeneralPage::SelectedRecord() const
{
    const int row = SelectedRow();
    if (row < 0) return nullptr;
    const auto id = static_cast<std::uint16_t>(locales_->topLevelItem(row)->data(0, kLangRole).toInt());
    return const_cast<MediaItem&>(item_).FindLanguage(id);
}

// Works out the whole command mask from scratch, so no bit depends on what was enabled before.
// Without a valid connection everything is off, and the length text stays as it was.
void CItemGeneralPage::UpdateCommandState()
{
    if (!GetConnection(nullptr)) {
        commands_ = 0;
        return;
    }
    const LanguageRecord* selected = SelectedRecord();
    const bool S = selected != nullptr;
    const bool F = S && selected->fileExists;
    const int N = locales_->topLevelItemCount();
    const std::size_t L = item_.Languages().size();
    const bool sys = item_.IsSystemUser();
    // An ordinary user may not edit the texts while a System record is selected, whereas the
    // system user may. With nothing selected, the texts are locked only if the list is empty.
    const bool locked = S ? (!sys && selected->status == MRItemStatus_System) : N == 0;
    const bool E = editable_, R = recording_, P = playing_, D = resumeAfterDrag_;
    std::uint32_t w = 0;
    if (E && !R && !P && !D && L <= kMaxLanguages) w |= CmdAddLocale;
    // At least two rows are required, so the last language shown cannot be removed.
    if (E && !R && !P && S && !D && N >= 2) w |= CmdRemoveLocale;
    if (E && !locked && !R && !D) w |= CmdEditName | CmdEditDescription;
    // Playing and dragging do not switch this off: the trackbar has to stay enabled while a drag
    // that interrupted playback is still under way.
    if (E && (canPlay_ || canRecord_) && F && !R) w |= CmdSeek;
    if (E && canPlay_ && S && F && !P && !R && !D) w |= CmdPlay;
    if (E && ((canPlay_ && P) || (canRecord_ && R))) w |= CmdStop;
    if (E && canRecord_ && S && !P && !R && !D) w |= CmdRecord;
    if (E && S && !R && !P && !D) w |= CmdOpen;
    if (E && F && !R && !P && !D) w |= CmdSave;
    // The list stays usable during playback but not during recording, because StopSound stores the
    // recording in whichever language is selected when it ends.
    if (E && !R && !D) w |= CmdLocales;
    commands_ = w;

    QString length = Text(IDS_UNKNOWN);
    std::int32_t ms = -1;
    // Minutes and whole seconds, with the fraction cut off: 83,500 ms gives 1 and 23, shown as
    // 01:23. A failed call or a negative duration leaves the unknown text.
    if (F && selected->item && SUCCEEDED(selected->item->get_Duration(&ms)) && ms >= 0)
        length = QString::asprintf("%02d:%02d", ms / 60000, (ms % 60000) / 1000);
    length_->setText(length);
}

void CItemGeneralPage::UpdateControls()
{
    if (!initialised_) return;
    UpdateCommandState();
    // Noted before the widgets are switched, since Qt moves the focus off a widget that gets
    // disabled. Focus on the toolbar counts as none, because that is where it is parked below.
    QWidget* focused = QApplication::focusWidget();
    if (focused && (!focused->isEnabled() || focused == toolbar_ || toolbar_->isAncestorOf(focused)))
        focused = nullptr;
    add_->setEnabled(IsCommandEnabled(CmdAddLocale));
    remove_->setEnabled(IsCommandEnabled(CmdRemoveLocale));
    name_->setEnabled(IsCommandEnabled(CmdEditName));
    description_->setEnabled(IsCommandEnabled(CmdEditDescription));
    locales_->setEnabled(IsCommandEnabled(CmdLocales));
    trackbar_->setEnabled(IsCommandEnabled(CmdSeek));
    const struct {
        int id;
        std::uint32_t bit;
    } tools[] = {{kPlay, CmdPlay}, {kStop, CmdStop}, {kRecord, CmdRecord}, {kOpen, CmdOpen}, {kSave, CmdSave}};
    for (const auto& t : tools)
        if (QAction* a = ToolAction(t.id)) a->setEnabled(IsCommandEnabled(t.bit));

    // Brings the item's overall status and date up to date with its records before they are shown.
    item_.Recompute();
    status_->setText(QString::fromStdString(PromptEditing::StatusText(item_.Status())));
    Variant date = Variant::Date(item_.LastModified()), text;
    modifiedText_->setText(SUCCEEDED(ChangeType(text, date, VT_BSTR)) ? QString::fromStdU16String(
                                                                             std::u16string(text.Str().View()))
                                                                       : Text(IDS_UNKNOWN_FIELD));

    // If the focused widget has just been disabled, the focus waits on the toolbar and the widget
    // is remembered. The next update gives the focus back if the widget is enabled by then. Either
    // way it is forgotten after that one attempt.
    if (focused && !focused->isEnabled()) {
        rememberedFocus_ = focused;
        toolbar_->setFocus();
    } else {
        if (rememberedFocus_ && rememberedFocus_->isEnabled() && (rememberedFocus_ == this || isAncestorOf(rememberedFocus_)))
            rememberedFocus_->setFocus();
        rememberedFocus_ = nullptr;
    }
}

void CItemGeneralPage::MarkModified()
{
    if (!initialised_) return;
    // Two marks are kept: itemModified_ decides whether OnApply has anything to write, while
    // SetModified informs the property page base.
    itemModified_ = true;
    SetModified(true);
}

void CItemGeneralPage::AddLocale()
{
    ComPtr<IMRConnection> connection;
    if (!GetConnection(&connection)) return;
    std::vector<std::uint16_t> have;
    for (const auto& [id, entry] : item_.Languages()) have.push_back(id);
    SelectLocaleDialog dialog(have, window());
    int result = 0;
    {
        ForwardingPause pause(KeyboardForwarder::Pages());
        result = Platform::Ui::Prompter().RunDialog(dialog);
    }
    if (result != QDialog::Accepted) return;
    // Asked again because the connection may have become invalid while the dialog was open.
    if (!GetConnection(&connection)) return;
    const std::int32_t chosen = dialog.ChosenLanguage();
    // A negative value means that no language was chosen. A language the item already has is
    // refused, so that it cannot get a second row.
    if (chosen < 0 || item_.Languages().count(static_cast<std::uint16_t>(chosen))) return;
    const auto langId = static_cast<std::uint16_t>(chosen);
    itemModified_ = true;
    SetModified(true);
    try {
        // The new version starts with the item's stored texts, not with unsaved typing in the
        // boxes; OnApply later writes the boxes' texts to it.
        LanguageRecord& record = item_.OpenVersion(connection.Get(), langId, item_.DisplayName(), item_.Description());
        record.fileExists = false;
        AddRow(record);
        locales_->clearSelection();
        // AddRow appended the language, so the last row is the new one.
        locales_->topLevelItem(locales_->topLevelItemCount() - 1)->setSelected(true);
        UpdateControls();
    } catch (const ComError&) {
        Box(FormatText(EditingText(IDS_CANNOT_CREATE_LANGUAGE), {LanguageName(langId)}), MessageIcon::Information);
    }
}

void CItemGeneralPage::RemoveLocale()
{
    const int row = SelectedRow();
    LanguageRecord* record = SelectedRecord();
    if (row < 0 || !record) return;
    // Copied now because the record must not be read once RemoveLanguage has run.
    const std::uint16_t langId = record->langId;
    const bool system = record->status == MRItemStatus_System;
    ComPtr<IMRConnection> connection;
    bool removed = GetConnection(&connection);
    // The deletion goes to the connection at once but is committed only by OnApply; OnReset rolls
    // it back. The page's own data is changed only after this has succeeded.
    removed = removed && SUCCEEDED(connection->DeleteItem(Bstr(item_.Service()), Bstr(item_.Name()), langId, VARIANT_FALSE));
    if (!removed) {
        Box(FormatText(EditingText(IDS_CANNOT_REMOVE_LANGUAGE), {LanguageName(langId)}), MessageIcon::Information);
        return;
    }
    item_.RemoveLanguage(langId, system);
    delete locales_->takeTopLevelItem(row);
    locales_->clearSelection();
    // Removing one version may bring another of the same language to light, which then takes over
    // the row. Otherwise the next row is selected, or the new last one: after removing row 2 of
    // three, min(2, 1) selects row 1.
    if (const LanguageRecord* uncovered = item_.FindLanguage(langId)) {
        AddRow(*uncovered, row);
        locales_->topLevelItem(row)->setSelected(true);
    } else if (locales_->topLevelItemCount() > 0) {
        locales_->topLevelItem(std::min(row, locales_->topLevelItemCount() - 1))->setSelected(true);
    }
    itemModified_ = true;
    SetModified(true);
    UpdateControls();
}

// Gives an ordinary user a version of their own before a System record's sound is replaced. True
// means there is nothing in the way, which includes having no selection, so callers still have to
// check the record. When a version is made, the row and the record are new, and pointers fetched
// earlier are out of date.
bool CItemGeneralPage::MakeSelectedWritable()
{
    ComPtr<IMRConnection> connection;
    if (!GetConnection(&connection)) return false;
    LanguageRecord* record = SelectedRecord();
    if (item_.IsSystemUser() || !record || record->status != MRItemStatus_System) return true;
    const std::uint16_t langId = record->langId;
    const int row = SelectedRow();
    try {
        record->item = nullptr;
        LanguageRecord& made = item_.OpenVersion(connection.Get(), langId, item_.DisplayName(), item_.Description());
        // The new version has no sound of its own until a recording or an import provides one.
        made.fileExists = false;
        delete locales_->takeTopLevelItem(row);
        AddRow(made, row);
        locales_->topLevelItem(row)->setText(1, Text(IDS_STATUS_MODIFIED));
        locales_->clearSelection();
        locales_->topLevelItem(row)->setSelected(true);
        return true;
    } catch (const ComError&) {
        Box(FormatText(EditingText(IDS_CANNOT_OPEN_FOR_WRITING), {LanguageName(langId)}), MessageIcon::Exclamation);
        return false;
    }
}

bool CItemGeneralPage::OnApply()
{
    // Comes before the modified check so that a recording still running is stored and then counted
    // in the missing-file check below.
    StopSound();
    trackbar_->setValue(0);
    if (!itemModified_) return true;
    ComPtr<IMRConnection> connection;
    if (!GetConnection(&connection)) return false;
    QString name = name_->text().left(255);
    const QString description = description_->toPlainText().left(255);
    // Blanks at both ends include the non-breaking space. The name is trimmed before it is tested,
    // so one made only of blanks is refused as empty.
    const auto blank = [](QChar c) {
        return c == u'\t' || c == u'\r' || c == u'\n' || c == u' ' || c == QChar(0x00A0);
    };
    while (!name.isEmpty() && blank(name.back())) name.chop(1);
    while (!name.isEmpty() && blank(name.front())) name.remove(0, 1);
    if (name.isEmpty()) {
        name_->setText(name);
        Box(EditingText(IDS_NAME_EMPTY), MessageIcon::Information);
        name_->setFocus();
        return false;
    }
    const std::u16string trimmed = name.toStdU16String();
    if (!item_.IsDisplayNameFree(connection.Get(), trimmed)) {
        // The box gets the trimmed name, so the user sees exactly the text that was found to be
        // taken.
        name_->setText(name);
        Box(EditingText(IDS_NAME_TAKEN), MessageIcon::Information);
        name_->setFocus();
        return false;
    }
    QStringList missing;
    // Languages without a sound do not prevent saving, but the user is asked first, with No as the
    // default button. No leaves everything unsaved.
    for (int i = 0; i < locales_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = locales_->topLevelItem(i);
        const LanguageRecord* r = item_.FindLanguage(static_cast<std::uint16_t>(row->data(0, kLangRole).toInt()));
        if (r && !r->fileExists) missing << row->text(0);
    }
    if (!missing.isEmpty() &&
        Box(FormatText(EditingText(IDS_FILES_MISSING), {Utf8(missing.join(QStringLiteral(", ")))}),
            MessageIcon::Question, MessageButtons::YesNo, DefaultButton::Second) == MessageAnswer::No)
        return false;
    // The question above may have stayed open for a long time, so the connection is tested once
    // more just before writing.
    VARIANT_BOOL valid = VARIANT_FALSE;
    if (FAILED(connection->get_IsValid(&valid)) || valid == VARIANT_FALSE) return false;
    std::vector<LanguageRecord*> written;
    for (const auto& [id, entry] : item_.Languages()) {
        LanguageRecord* r = entry.Effective();
        // System records are passed over for an ordinary user, who may write only other versions.
        // Each record that remains gets the same name and description.
        if (!r || !r->item || (!item_.IsSystemUser() && r->status == MRItemStatus_System)) continue;
        written.push_back(r);
        (void)r->item->put_DisplayName(Bstr(trimmed));
        (void)r->item->put_Description(Bstr(description.toStdU16String()));
    }
    if (!written.empty()) {
        (void)connection->Commit(VARIANT_TRUE);
        name_->setText(name);
    }
    // The texts and the file name are read back after the commit, so the records hold what the
    // repository now reports. If any of the three reads fails, that record keeps its former
    // values. The date is the local time of saving, not a value read back.
    for (LanguageRecord* r : written) {
        Bstr shown, text, file;
        if (FAILED(r->item->get_DisplayName(&shown)) || FAILED(r->item->get_Description(&text)) ||
            FAILED(r->item->get_FileName(&file)))
            continue;
        r->displayName = std::u16string(shown.View());
        r->description = std::u16string(text.View());
        r->filePath = std::u16string(file.View());
        r->lastModified = CurrentLocalDate();
    }
    item_.Recompute();
    UpdateControls();
    // Cleared only at the end, so each refusal above leaves the page modified and the edits can be
    // applied again.
    itemModified_ = false;
    SetModified(false);
    return true;
}

void CItemGeneralPage::OnReset()
{
    StopSound();
    // connection_ is tested first because GetConnection would otherwise open a connection just to
    // roll back nothing.
    if (connection_ && GetConnection(nullptr)) {
        if (FAILED(connection_->Rollback(VARIANT_FALSE))) {
            // Kept as the thread's error information only: the sheet closes anyway.
        }
    }
}

bool CItemGeneralPage::OnShortcutKey(int key)
{
    int id = 0;
    std::uint32_t bit = 0;
    switch (key) {
    case Qt::Key_O: id = kOpen, bit = CmdOpen; break;
    case Qt::Key_P: id = kPlay, bit = CmdPlay; break;
    case Qt::Key_R: id = kRecord, bit = CmdRecord; break;
    case Qt::Key_S: id = kSave, bit = CmdSave; break;
    case Qt::Key_T: id = kStop, bit = CmdStop; break;
    default: return false;
    }
    // Queued so that the key event is finished before the command runs, as Open and Save bring up
    // dialogs. A known key is reported as handled even when its command is disabled.
    if (IsCommandEnabled(bit)) QMetaObject::invokeMethod(this, [this, id] { RunCommand(id); }, Qt::QueuedConnection);
    return true;
}

void CItemGeneralPage::RunCommand(int id)
{
    switch (id) {
    case kPlay: Play(); break;
    case kStop: StopCommand(); break;
    case kRecord: Record(); break;
    case kOpen: Import(); break;
    case kSave: Export(); break;
    default: break;
    }
}

void CItemGeneralPage::PostTrackbar(int value)
{
    // With the bar as context, a queued move is discarded if the bar is destroyed first.
    QMetaObject::invokeMethod(trackbar_, [bar = trackbar_, value] { bar->setValue(value); }, Qt::QueuedConnection);
}

void CItemGeneralPage::ArmNotify()
{
    // Each start of playback or recording takes a new number, and its notification carries that
    // number. OnDeviceEnd can thus tell a late report of an earlier sound from the current one.
    const unsigned generation = ++generation_;
    // The page may be gone when the queued call runs. The pointer is therefore tested inside that
    // call, on the thread that also destroys the page, and the application object serves as
    // context.
    QPointer<CItemGeneralPage> self(this);
    device_.SetNotify([self, generation](Platform::Sound::Notification n) {
        // From the device's thread to the page's.
        QMetaObject::invokeMethod(
            qApp, [self, n, generation] {
                if (self) self->OnDeviceEnd(n, generation);
            },
            Qt::QueuedConnection);
    });
}

void CItemGeneralPage::Play()
{
    // Playback starts from the trackbar, so a sound that has run to its end has to be rewound
    // before it can be heard again.
    if (trackbar_->value() == kTrackbarMax) trackbar_->setValue(0);
    PlaySelected();
}

void CItemGeneralPage::PlaySelected()
{
    // The device is closed first because it may still have the temporary file open, which is about
    // to be recreated.
    device_.Close();
    LanguageRecord* record = SelectedRecord();
    if (!record) return;
    if (!record->fileExists) {
        Box(EditingText(IDS_FILE_NOT_RECORDED), MessageIcon::Information);
        return;
    }
    bool copied = false;
    // Every failure in this block, whether of the temporary file, the connection or the stream,
    // ends in the single copy message below.
    try {
        if (!tempFile_.Recreate()) ThrowComErrorDescription(E_FAIL, "Assertion failed - m_TempFile.Recreate()");
        ComPtr<IMRConnection> connection;
        Check(GetRepository(nullptr));
        if (!GetConnection(&connection)) ThrowComErrorDescription(E_FAIL, "Assertion failed - GetConnection(&spConn)");
        if (!record->item) ThrowComErrorDescription(E_FAIL, "Assertion failed - pItemInfo->m_spItem != NULL");
        ComPtr<IStream> stream;
        Check(record->item->GetStream(0, stream.Put()));
        MakeWritable(tempFile_.GetPathFile());
        Check(CopyStreamToFile(stream.Get(), tempFile_.GetPathFile()));
        copied = true;
    } catch (const ComError&) {
    }
    if (!copied) {
        Box(FormatText(EditingText(IDS_CANNOT_COPY), {Utf8(record->filePath), tempFile_.GetPathFile().string()}),
            MessageIcon::Stop);
        return;
    }
    device_.Open(tempFile_.GetPathFile());
    startTick_ = clock_->now();
    lengthMs_ = device_.LengthMs();
    // The trackbar's share is turned into a start time: 2500 of 10000 in a sound of 20,000 ms
    // starts at 5,000 ms.
    const auto from = static_cast<std::uint32_t>(lengthMs_ * (trackbar_->value() / double(kTrackbarMax)));
    // Set, and the notification armed, before the device starts, so that the end of a very short
    // sound is not missed. If the start fails, StopSound clears the flag again.
    playing_ = true;
    ArmNotify();
    if (device_.Play(from, 0, true, false)) {
        timer_.start();
        UpdateControls();
    } else {
        Box(EditingText(IDS_PLAY_FAILED), MessageIcon::Stop);
        StopSound();
    }
}

void CItemGeneralPage::StopCommand()
{
    StopSound();
    // Only the Stop command rewinds. StopSound leaves the bar alone, because OnTrackbar stops the
    // sound in mid-drag and needs the position to resume from.
    trackbar_->setValue(0);
}

void CItemGeneralPage::Record()
{
    // Comes first because it can replace the selected row and record, and StopSound will store the
    // recording in the selected one.
    if (!MakeSelectedWritable()) return;
    device_.Close();
    device_.Open({});
    device_.SetRecordFormat({8, 8000, 1});
    ArmNotify();
    if (!device_.Record(true)) {
        Box(EditingText(IDS_RECORD_FAILED), MessageIcon::Stop);
        device_.Close();
        UpdateControls();
        return;
    }
    trackbar_->setValue(0);
    recording_ = true;
    startTick_ = clock_->now();
    // OnTimer only tests this for zero while recording; its curve does not use the value, so it
    // sets no limit on the recording.
    lengthMs_ = 60000;
    itemModified_ = true;
    SetModified(true);
    UpdateControls();
    timer_.start();
}

// Waits on the page's clock instead of the system's, so a supplied clock controls the delay. The
// loop covers early wake-ups. The calling thread is blocked meanwhile and handles no events.
void CItemGeneralPage::SleepFor(std::chrono::milliseconds ms)
{
    std::mutex m;
    std::condition_variable cv;
    clock_->attach(m, cv);
    {
        std::unique_lock lock(m);
        const auto deadline = clock_->now() + ms;
        while (clock_->now() < deadline) clock_->waitUntil(lock, cv, deadline);
    }
    clock_->detach(m, cv);
}

// Ends whatever is running; when idle it merely closes the device and updates the controls. After
// a recording it also saves the sound to the temporary file and converts it into the selected
// language's file.
void CItemGeneralPage::StopSound()
{
    if (recording_) {
        stopTick_ = clock_->now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(stopTick_ - startTick_).count();
        const auto r = elapsed % 1000;
        // A recording ends on a whole second unless its fraction is short.
        if (r > 300) {
            // The device goes on recording during the wait. After 4,250 ms the rest is 250 and it
            // stops at once; after 4,600 ms it waits 400 more and ends at about 5,000.
            SleepFor(std::chrono::milliseconds(1000 - r));
            stopTick_ = clock_->now();
        }
    }
    if (recording_ || playing_) {
        device_.Stop();
        startTick_ = {};
        timer_.stop();
    }
    if (!recording_) {
        device_.Close();
        recording_ = playing_ = false;
        UpdateControls();
        return;
    }
    // The recorded sound has to be saved before the device is closed. recording_ stays true until
    // the result is stored, which keeps the recorded language selected.
    const bool saved = tempFile_.Recreate() && device_.Save(tempFile_.GetPathFile());
    device_.Close();
    bool stored = false;
    if (saved) {
        try {
            LanguageRecord* record = SelectedRecord();
            ComPtr<IMRConnection> connection;
            Check(GetRepository(nullptr));
            if (!GetConnection(&connection)) ThrowComErrorDescription(E_FAIL, "Assertion failed - GetConnection(&spConn)");
            if (!record || !record->item)
                ThrowComErrorDescription(E_FAIL, "Assertion failed - pItemInfo->m_spItem != NULL");
            Bstr file;
            Check(record->item->get_FileName(&file));
            stored = true;
            if (ConvertWaveFile(tempFile_.GetPathFile(), file.Utf8()) == 0) {
                record->fileExists = true;
                SetRowFile(locales_->topLevelItem(SelectedRow()), true);
                itemModified_ = true;
                SetModified(true);
            }
        } catch (const ComError&) {
            stored = false;
        }
    }
    // Cleared before the messages below, so that another StopSound arriving while one is open does
    // not try to save the recording again.
    recording_ = playing_ = false;
    UpdateControls();
    if (!saved) Box(EditingText(IDS_RECORD_NOT_SAVED), MessageIcon::Stop);
    else if (!stored) Box(EditingText(IDS_RECORD_NOT_STORED), MessageIcon::Stop);
}

void CItemGeneralPage::OnTimer()
{
    if (playing_) {
        const std::uint32_t position = device_.PositionMs();
        PostTrackbar(lengthMs_ ? static_cast<int>(double(position) / lengthMs_ * kTrackbarMax) : 0);
    } else if (recording_) {
        stopTick_ = clock_->now();
        const double since = std::chrono::duration<double, std::milli>(startTick_ - stopTick_).count();
        // A recording has no known length, so the bar covers half of the remaining way each
        // minute: 5000 after one, 7500 after two. The exponent is negative because the start is
        // subtracted from by the later time.
        PostTrackbar(lengthMs_ ? static_cast<int>(kTrackbarMax * (1 - std::pow(2.0, since / 60000))) : 0);
    }
}

void CItemGeneralPage::OnDeviceEnd(Platform::Sound::Notification notification, unsigned generation)
{
    // Only the end of the sound now playing counts: a stop the page made itself reports
    // too, and may arrive after the next playback began.
    if (generation != generation_ || notification == Platform::Sound::Notification::Aborted ||
        notification == Platform::Sound::Notification::Superseded)
        return;
    // Leaves the bar at the end, which Play recognises as a request to start over.
    if (playing_) PostTrackbar(kTrackbarMax);
    StopSound();
}

// Moving the bar stops the sound, and letting go resumes it from the new place. Dragging and
// stepping each have their own flag, so the kEndTrack that follows a drag does not start playback
// a second time.
void CItemGeneralPage::OnTrackbar(int code)
{
    if (code > kEndTrack) return;
    switch (code) {
    case kThumbTrack:
        if (playing_) {
            StopSound();
            resumeAfterDrag_ = true;
            UpdateControls();
        }
        break;
    case kThumbPosition:
        if (resumeAfterDrag_) PlaySelected();
        resumeAfterDrag_ = false;
        // PlaySelected updated the controls while the drag flag was still set, which kept most
        // commands off. This call, made after the flag is cleared, enables them.
        UpdateControls();
        break;
    case kEndTrack:
        if (resumeAfterScroll_) PlaySelected();
        resumeAfterScroll_ = false;
        break;
    default:
        // Only the first of several quick steps finds the sound playing; later ones just move the
        // bar until the queued end code resumes it.
        if (playing_) {
            StopSound();
            resumeAfterScroll_ = true;
        }
        break;
    }
}

void CItemGeneralPage::Import()
{
    QString path;
    {
        ForwardingPause pause(KeyboardForwarder::Pages());
        path = Platform::Ui::Prompter().ChooseOpenFile(window(), QString(), Text(IDS_OPEN_FILTER), QString());
    }
    if (path.isEmpty()) return;
    // Checked before MakeSelectedWritable, so choosing an unsuitable file does not create a new
    // version of the language.
    if (!IsWaveFile(path.toStdString())) {
        Box(FormatText(EditingText(IDS_NOT_WAVE), {Utf8(path)}), MessageIcon::Exclamation);
        return;
    }
    if (!MakeSelectedWritable()) return;
    // Fetched only now, since MakeSelectedWritable may have replaced the record.
    LanguageRecord* record = SelectedRecord();
    int result = 1;
    try {
        ComPtr<IMRConnection> connection;
        Check(GetRepository(nullptr));
        if (!GetConnection(&connection)) ThrowComErrorDescription(E_FAIL, "Assertion failed - GetConnection(&spConn)");
        if (!record || !record->item) ThrowComErrorDescription(E_FAIL, "Assertion failed - pLangItem->m_spItem != NULL");
        Bstr file;
        Check(record->item->get_FileName(&file));
        result = ConvertWaveFile(path.toStdString(), file.Utf8());
    } catch (const ComError&) {
        // Reported as the conversion's failure: silence would say the import worked.
        result = 1;
    }
    if (result != 0) {
        Box(FormatText(EditingText(IDS_CANNOT_CONVERT), {Utf8(path), record ? Utf8(record->filePath) : std::string()}),
            MessageIcon::Stop);
        return;
    }
    itemModified_ = true;
    SetModified(true);
    // The record cannot be null here: result becomes 0 only after the check inside the try block
    // has passed.
    record->fileExists = true;
    SetRowFile(locales_->topLevelItem(SelectedRow()), true);
    UpdateControls();
}

void CItemGeneralPage::Export()
{
    LanguageRecord* record = SelectedRecord();
    QString proposed;
    if (record) {
        proposed = QString::fromStdU16String(record->displayName).left(259);
        // Characters that do not belong in a file name, and the dot, become spaces: "Menu:
        // Main/Sub" is proposed as "Menu  Main Sub".
        for (QChar& c : proposed)
            if (QStringLiteral("<>:\"/\\|.").contains(c)) c = u' ';
    }
    QString path;
    // Asks again as long as the chosen folder neither exists nor can be created; cancelling the
    // dialog is the way out.
    for (;;) {
        {
            ForwardingPause pause(KeyboardForwarder::Pages());
            path = Platform::Ui::Prompter().ChooseSaveFile(window(), QString(), Text(IDS_SAVE_FILTER), proposed);
        }
        if (path.isEmpty()) return;
        const std::string folder = FolderOf(path.toStdString());
        if (!folder.empty() && !PathExists(folder) && !CreateDirectoryPath(folder)) {
            ForwardingPause pause(KeyboardForwarder::Pages());
            Platform::Ui::Prompter().ShowMessage(window(),
                                                 QString::fromStdString(FormatText(EditingText(IDS_FOLDER_MISSING), {folder})),
                                                 Text(IDS_SAVE_AS), MessageIcon::Information);
            continue;
        }
        break;
    }
    // The extension is added only if the last part of the path has no dot: "greeting" becomes
    // "greeting.wav", while "greeting.v2" stays as typed.
    if (!path.section(u'/', -1).contains(u'.')) path += QStringLiteral(".wav");
    bool copied = false;
    try {
        ComPtr<IMRConnection> connection;
        Check(GetRepository(nullptr));
        if (!GetConnection(&connection)) ThrowComErrorDescription(E_FAIL, "Assertion failed - GetConnection(&spConn)");
        if (!record || !record->item) ThrowComErrorDescription(E_FAIL, "Assertion failed - pItemInfo->m_spItem != NULL");
        ComPtr<IStream> stream;
        Check(record->item->GetStream(0, stream.Put()));
        // The chosen file may already exist and be read-only, so it is made writable before the
        // copy.
        MakeWritable(path.toStdString());
        copied = SUCCEEDED(CopyStreamToFile(stream.Get(), path.toStdString()));
    } catch (const ComError&) {
    }
    if (!copied) Box(FormatText(EditingText(IDS_CANNOT_EXPORT), {Utf8(path)}), MessageIcon::Stop);
}

CItemPropertySheet::CItemPropertySheet(const std::u16string& user, const std::u16string& service,
                                       const std::u16string& name, ComPtr<IPromptVault> repository, int flag,
                                       QWidget* parent, Platform::Sync::Clock* clock)
    : CPropertySheet(Text(IDS_SHEET_CAPTION), parent)
{
    (void)flag;
    // The clock is handed on as it is, so null here leads to the page's steady clock.
    page_ = new CItemGeneralPage(user, service, name, std::move(repository), clock);
    AddPage(page_);
}

} // namespace KELvo::PromptEditing
