/*
 * Runs the life of a property page: set-up on first show, tracking of edits, storing on leaving,
 * saving on Apply and telling the owning item afterwards. Three flags steer it: initialised_ and
 * initialising_ make set-up run once, and applying_ mutes change marking during a save. ComErrors
 * from the virtual hooks for loading, storing and saving are caught here and shown in a message
 * box. Change records live in a list outside any page, since the notification may be heard after
 * the page is gone.
 */
#include "Components/Mmc/ConsoleUi/PageTemplate.h"

#include "Components/Common/Module/HelpTopics.h"
#include "Components/Mmc/ConsoleUi/HelpPrompter.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ui/Console/PropertyNotify.h"
#include "Platform/Ui/Prompter.h"

#include <QGuiApplication>
#include <QLineEdit>

#include <memory>
#include <vector>

namespace KELvo::ConsoleUi {

namespace {

// Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor also
// does it when an exception leaves the scope, and copying is deleted because a copy would restore
// twice.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The property-change records posted and not yet heard (GUI thread only).
std::vector<std::unique_ptr<CPropertyChangeRecord>>& PendingRecords()
{
    static std::vector<std::unique_ptr<CPropertyChangeRecord>> records;
    return records;
}

void ForgetRecord(CPropertyChangeRecord* record)
{
    std::erase_if(PendingRecords(), [record](const auto& r) { return r.get() == record; });
}

QString ErrorText(const Platform::ComError& e)
{
    const std::u16string description = e.Description().Str();
    return description.empty() ? QString::fromUtf8(e.what()) : QString::fromStdU16String(description);
}

} // namespace

int ControlId(const QWidget* control)
{
    // Climbs from the control itself to the first name that is a number: an unnamed edit inside a
    // spin box named "1012" gives 1012. The page's own name is its dialog id, so a control with no
    // numbered name below the page gives that id.
    for (const QWidget* w = control; w; w = w->parentWidget()) {
        bool number = false;
        const int id = w->objectName().toInt(&number);
        if (number) return id;
    }
    return 0;
}

CBasePageEx::CBasePageEx(int dialogId, const QString& caption, QString helpTopic, QWidget* parent)
    : CPropertyPage(parent), dialogId_(dialogId), helpTopic_(std::move(helpTopic))
{
    setWindowTitle(caption);
    setObjectName(QString::number(dialogId));
}

CBasePageEx::~CBasePageEx()
{
    if (ownsHandle_ && notifyHandle_) Platform::Ui::MMCFreeNotifyHandle(notifyHandle_);
}

void CBasePageEx::SetMessageTexts(QString caption, QString helpNotOpened)
{
    caption_ = std::move(caption);
    helpNotOpened_ = std::move(helpNotOpened);
}

void CBasePageEx::SetChangeNotify(LONG_PTR handle, CItemBase* item, bool ownsHandle)
{
    notifyHandle_ = handle;
    item_ = item;
    ownsHandle_ = ownsHandle;
}

void CBasePageEx::EnsureInitialised()
{
    if (initialised_ || initialising_) return;
    // Guards against re-entry: set-up may trigger showEvent or OnSetActive, which both call this
    // method. initialised_ stays false until the end, so filling the controls in LoadPage does not
    // mark the page modified.
    initialising_ = true;
    try {
        // Declared inside the try block, so the normal cursor is back before the handler opens its
        // message box.
        const WaitCursor wait;
        SetupControls();
        LoadPage();
    } catch (const Platform::ComError& e) {
        ShowError(ErrorText(e));
        if (Platform::Ui::CPropertySheet* sheet = Sheet()) sheet->CloseAsCancelled();
    }
    initialising_ = false;
    // Set after a failure too, so a page that could not load is not loaded again.
    initialised_ = true;
}

void CBasePageEx::MarkModified()
{
    if (initialised_ && !applying_) SetModified(true);
}

void CBasePageEx::TrackEdits()
{
    // Finds only the line edits that exist now; call it after the page's controls are created.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textChanged, this, [this] { MarkModified(); });
}

void CBasePageEx::showEvent(QShowEvent* event)
{
    EnsureInitialised();
    CPropertyPage::showEvent(event);
}

void CBasePageEx::OnSetActive()
{
    EnsureInitialised();
    SetActivePage();
}

bool CBasePageEx::OnKillActive()
{
    if (!initialised_ || !IsModified()) return true;
    try {
        StorePage();
    } catch (const Platform::ComError& e) {
        // The error is shown, but the page may still be left.
        ShowError(ErrorText(e));
    }
    return true;
}

bool CBasePageEx::OnApply()
{
    if (!initialised_ || !IsModified()) return true;
    applying_ = true;
    bool saved = false;
    try {
        const WaitCursor wait;
        saved = ApplyPage();
    } catch (const Platform::ComError& e) {
        ShowError(ErrorText(e));
    }
    applying_ = false;
    // The page stays modified after a failed save, so the next Apply tries again.
    if (!saved) return false;
    SetModified(false);
    if (notifyHandle_ && item_) {
        // The record outlives the page (the call is queued, and OK closes the sheet at once)
        // and goes once the item has heard it.
        auto& pending = PendingRecords();
        pending.push_back(std::make_unique<CPropertyChangeRecord>());
        CPropertyChangeRecord* record = pending.back().get();
        record->item = item_;
        record->completed = [record] { ForgetRecord(record); };
        // The record travels as a raw pointer in the LPARAM and its completed callback removes it
        // from the list. When posting fails nobody will call that, so it is dropped here.
        if (Platform::FAILED(Platform::Ui::MMCPropertyChangeNotify(notifyHandle_, reinterpret_cast<LPARAM>(record))))
            ForgetRecord(record);
    }
    return true;
}

void CBasePageEx::OnHelp(QWidget* control)
{
    CHelpPrompter help(this, helpNotOpened_);
    ShowHelpTopic(help, HelpFolder() + u"/" + helpTopic_.toStdU16String(), helpReference_, dialogId_,
                  ControlId(control));
}

void CBasePageEx::ShowError(const QString& text, bool stop)
{
    Platform::Ui::Prompter().ShowMessage(this, text, caption_,
                                         stop ? Platform::Ui::MessageIcon::Stop : Platform::Ui::MessageIcon::Exclamation);
}

} // namespace KELvo::ConsoleUi
