/*
 * Lets the user collect names in a text box, by picking list rows, adding patterns or typing.
 * Names that resolve carry a character property in the box, and that mark is what the key and
 * mouse handling use to treat a name as one unit. To check the box, its text is split into marked
 * and unmarked runs, tokenized and given to choice_, and after a successful loud check the box is
 * written anew from the chosen items. Adding rows or a pattern first runs a quiet check, which
 * leaves the box text alone.
 */
#include "Components/Mmc/Tally/SelectionDialog.h"

#include "Components/Mmc/Tally/ItemLists.h"
#include "Components/Mmc/Tally/NameDialogs.h"
#include "Components/Mmc/Tally/TallyStrings.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/UiStrings.h"
#include "Platform/Ui/UiTexts.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSizeGrip>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::Tally {

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(TallyText(id)); }

// The character property that marks a resolved name: typing never joins it.
constexpr int kProtectedProperty = QTextFormat::UserProperty + 1;

// Rows compare by their text in the sort column as the locale orders them.
class CSelectionRow final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // A row that is not in a tree has no sort column, so it compares by the first one.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        // Only the first 259 characters count; texts that differ later compare as equal.
        return QString::localeAwareCompare(text(column).left(259), other.text(column).left(259)) < 0;
    }
};

} // namespace

CSelectionDialog::CSelectionDialog(const ItemList& source, QIcon rowImage, QWidget* parent)
    : QDialog(parent), choice_(source, true), source_(source), rowImage_(std::move(rowImage)), firstHeader_(Q(IDS_ITEM_NAME)),
      secondHeader_(Q(IDS_ITEM_DESCRIPTION))
{
    setWindowTitle(Q(IDS_SELECT_ITEMS));
    setMinimumSize(kMinWidth, kMinHeight);
    auto* layout = new QVBoxLayout(this);
    filterBox_ = new QLineEdit;
    filterBox_->setObjectName("502");
    filterBox_->setMaxLength(kFilterWidth);
    layout->addWidget(filterBox_);
    list_ = new QTreeWidget;
    list_->setObjectName("214");
    list_->setColumnCount(2);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(false);
    layout->addWidget(list_, 1);
    auto* listButtons = new QHBoxLayout;
    add_ = new QPushButton(Q(IDS_SELECTION_ADD));
    add_->setObjectName("211");
    addPattern_ = new QPushButton(Q(IDS_SELECTION_ADD_PATTERN));
    addPattern_->setObjectName("500");
    listButtons->addWidget(add_);
    listButtons->addWidget(addPattern_);
    listButtons->addStretch();
    layout->addLayout(listButtons);
    names_ = new QTextEdit;
    names_->setObjectName("219");
    names_->setAcceptRichText(false);
    names_->setFixedHeight(60);
    layout->addWidget(names_);
    auto* bottom = new QHBoxLayout;
    checkNames_ = new QPushButton(Q(IDS_CHECK_NAMES));
    checkNames_->setObjectName("216");
    bottom->addWidget(checkNames_);
    bottom->addStretch();
    const auto ui = Platform::EventLog::FindModule("PlatformUi");
    ok_ = new QPushButton(Platform::Ui::ModuleText(ui, IDS_SHEET_OK));
    ok_->setObjectName("1");
    ok_->setDefault(true);
    auto* cancel = new QPushButton(Platform::Ui::ModuleText(ui, IDS_SHEET_CANCEL));
    cancel->setObjectName("2");
    bottom->addWidget(ok_);
    bottom->addWidget(cancel);
    bottom->addWidget(new QSizeGrip(this), 0, Qt::AlignBottom | Qt::AlignRight);
    layout->addLayout(bottom);

    // The underline is for the user; the code tests only the property. plain_ sets both off
    // explicitly, so text inserted with it after a resolved name does not take over the mark.
    resolved_.setFontUnderline(true);
    resolved_.setProperty(kProtectedProperty, true);
    plain_.setFontUnderline(false);
    plain_.setProperty(kProtectedProperty, false);

    add_->setEnabled(false);
    checkNames_->setEnabled(false);
    ok_->setEnabled(false);

    // Each change of the filter text restarts the timer, so the list is filled once typing has
    // paused for kFilterDelayMs and not at every character.
    filterTimer_.setSingleShot(true);
    filterTimer_.setInterval(kFilterDelayMs);
    connect(&filterTimer_, &QTimer::timeout, this, &CSelectionDialog::ApplyFilter);
    connect(filterBox_, &QLineEdit::textChanged, this, [this] { filterTimer_.start(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { add_->setEnabled(!list_->selectedItems().isEmpty()); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { AddSelectedRows(); });
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CSelectionDialog::SortBy);
    connect(add_, &QPushButton::clicked, this, &CSelectionDialog::AddSelectedRows);
    connect(addPattern_, &QPushButton::clicked, this, &CSelectionDialog::AddPattern);
    connect(checkNames_, &QPushButton::clicked, this, [this] { CheckNames(false); });
    // Goes through the dialog's own accept(), which checks the names before it closes.
    connect(ok_, &QPushButton::clicked, this, &CSelectionDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CSelectionDialog::reject);
    // Key events reach the text edit itself, mouse events its viewport, so the filter is needed on
    // both.
    names_->installEventFilter(this);
    names_->viewport()->installEventFilter(this);
    // Also fills the list for the first time, so it must come after the widgets are created.
    SetCaptions(windowTitle(), firstHeader_, secondHeader_, share_, true);
}

// A share outside the range above 0 up to 1 keeps the earlier one. The share takes effect on the
// column widths when the dialog is next shown; captions and rows change at once.
void CSelectionDialog::SetCaptions(const QString& title, const QString& firstHeader, const QString& secondHeader,
                                   double firstShare, bool patternsAllowed)
{
    setWindowTitle(title);
    firstHeader_ = firstHeader;
    secondHeader_ = secondHeader;
    if (firstShare > 0 && firstShare <= 1) share_ = firstShare;
    choice_.SetPatternsAllowed(patternsAllowed);
    addPattern_->setEnabled(patternsAllowed);
    list_->setHeaderLabels({firstHeader_, secondHeader_});
    Refill();
}

void CSelectionDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The widths are set here because the viewport has its laid-out width only when the dialog is
    // shown. With a width of 400 and a share of 0.5 the columns get 200 and 180; a share of 1
    // would make the second negative without the max.
    const int width = list_->viewport()->width();
    list_->setColumnWidth(0, static_cast<int>(width * share_));
    list_->setColumnWidth(1, std::max(0, static_cast<int>(width * (1 - share_)) - 20));
}

void CSelectionDialog::ApplyFilter()
{
    filterTimer_.stop();
    const QString filter = filterBox_->text().left(kFilterWidth);
    // An unchanged filter leaves the rows alone, since filling the list again would lose the
    // selection.
    if (filter == filter_) return;
    filter_ = filter;
    Refill();
}

// Rebuilds all rows, which deletes the old ones and their selection. A row stays when either
// column contains the filter, whatever the case, and an empty filter keeps every item. The sort
// column and direction carry over.
void CSelectionDialog::Refill()
{
    list_->clear();
    const QString filter = filter_.toLower();
    for (const FilterItem& item : source_) {
        const QString name = QString::fromStdU16String(item.DispName);
        const QString address = QString::fromStdU16String(item.DialAddress);
        if (!filter.isEmpty() && !name.toLower().contains(filter) && !address.toLower().contains(filter)) continue;
        auto* row = new CSelectionRow(QStringList{name, address});
        row->setIcon(0, rowImage_);
        list_->addTopLevelItem(row);
    }
    list_->sortItems(sortColumn_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CSelectionDialog::SortBy(int column)
{
    if (column < 0 || column >= list_->columnCount()) column = 0;
    // A click on the current column turns the direction; another column takes over the direction
    // in force. After column 0 was turned to descending, a click on column 1 sorts that descending
    // too.
    if (column == sortColumn_)
        ascending_ = !ascending_;
    else
        sortColumn_ = column;
    list_->sortItems(sortColumn_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Only the sort column shows an arrow: up for ascending, down for descending.
    const QIcon arrow(ascending_ ? ":/Tally/images/SortAscending.png" : ":/Tally/images/SortDescending.png");
    for (int c = 0; c < list_->columnCount(); ++c) list_->headerItem()->setIcon(c, c == sortColumn_ ? arrow : QIcon());
}

void CSelectionDialog::UpdateButtons()
{
    const bool text = !names_->document()->isEmpty();
    checkNames_->setEnabled(text);
    ok_->setEnabled(text);
}

// Reads the box as runs of equal character format. A resolved A followed by a typed "; B" gives
// {"A", true} and {"; B", false}, so the tokenizer can tell names already resolved from text still
// to be parsed.
std::vector<NameRun> CSelectionDialog::Runs() const
{
    std::vector<NameRun> runs;
    for (QTextBlock block = names_->document()->begin(); block.isValid(); block = block.next()) {
        // A line break parts names as a separator does.
        if (block != names_->document()->begin()) runs.push_back({u";", false});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            runs.push_back({fragment.text().toStdU16String(), fragment.charFormat().property(kProtectedProperty).toBool()});
        }
    }
    return runs;
}

// A name that does not resolve leaves the box as it is. A resolved one replaces the selection if
// there is one, and otherwise goes to the end behind a separator. Focus moves to OK in both cases.
void CSelectionDialog::AppendName(const std::u16string& name)
{
    if (choice_.Resolve(name)) {
        QTextCursor cursor = names_->textCursor();
        if (!cursor.hasSelection()) {
            cursor.movePosition(QTextCursor::End);
            if (!names_->document()->isEmpty()) cursor.insertText("; ", plain_);
        }
        cursor.insertText(QString::fromStdU16String(name), resolved_);
        // Back to the plain format, or the next typed characters would continue the resolved name.
        cursor.setCharFormat(plain_);
        names_->setTextCursor(cursor);
        names_->setCurrentCharFormat(plain_);
        // UpdateButtons runs on key releases and after a loud check, so text inserted by code has
        // to enable the buttons itself.
        checkNames_->setEnabled(true);
        ok_->setEnabled(true);
    }
    ok_->setFocus();
}

bool CSelectionDialog::CheckNames(bool quiet)
{
    // The dialog writes its box into text when it ends, so text is read only after RunDialog.
    // Accepting with the first option returns the edited name as Correct; any result but Accepted
    // counts as Cancel.
    const AskInvalidName ask = [this](const std::u16string& name) {
        QString text = QString::fromStdU16String(name);
        CInvalidNameDlg dialog(text, this);
        const int result = Platform::Ui::Prompter().RunDialog(dialog);
        if (result != QDialog::Accepted) return InvalidNameReply{InvalidNameReply::Cancel, text.toStdU16String()};
        return InvalidNameReply{dialog.Remove() ? InvalidNameReply::Remove : InvalidNameReply::Correct, text.toStdU16String()};
    };
    const bool done = choice_.CheckNames(TokenizeNames(Runs()), quiet, ask);
    // A check that was not completed keeps the box as typed, so the user can go on editing.
    if (!quiet && done) {
        names_->clear();
        // textCursor() returns a copy: insertions through it change the document, but the visible
        // caret moves only with setTextCursor.
        QTextCursor cursor = names_->textCursor();
        for (const FilterItem& item : choice_.Chosen()) {
            if (!names_->document()->isEmpty()) cursor.insertText("; ", plain_);
            cursor.insertText(QString::fromStdU16String(item.DispName), resolved_);
        }
        cursor.movePosition(QTextCursor::End);
        names_->setTextCursor(cursor);
        names_->setCurrentCharFormat(plain_);
        UpdateButtons();
    }
    return done;
}

void CSelectionDialog::AddSelectedRows()
{
    CheckNames(true);
    // Walks the rows from top to bottom, so names are added in displayed order, not in the order
    // they were selected. Deselecting the last one disables Add through the selection signal.
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list_->topLevelItem(i);
        if (!row->isSelected()) continue;
        AppendName(row->text(0).toStdU16String());
        row->setSelected(false);
    }
}

void CSelectionDialog::AddPattern()
{
    CheckNames(true);
    QString text;
    CTemplateNameDlg dialog(text, this);
    // The pattern dialog fills text on Cancel too, so the result decides whether it is used.
    if (Platform::Ui::Prompter().RunDialog(dialog) == QDialog::Accepted) AppendName(text.toStdU16String());
}

void CSelectionDialog::accept()
{
    // When the check fails or is cancelled, the dialog stays open.
    if (CheckNames(false)) QDialog::accept();
}

// ---- The name box: a resolved name moves, deletes and selects as one unit.

bool CSelectionDialog::ResolvedAt(int position) const
{
    // Takes the index of a character, not of a caret. The document counts a closing paragraph mark
    // as a character, so "ab" has a count of 3 and only 0 and 1 pass.
    if (position < 0 || position >= names_->document()->characterCount() - 1) return false;
    QTextCursor c(names_->document());
    // charFormat() describes the character before the cursor, hence the step past the one asked
    // for.
    c.setPosition(position + 1);
    return c.charFormat().property(kProtectedProperty).toBool();
}

// Gives the caret position before the first character of the marked stretch. In "A; Bcd" with Bcd
// resolved at 3 to 5, position 5 leads to 3. Resolved names with no plain character between them
// count as one.
int CSelectionDialog::NameStart(int position) const
{
    while (position > 0 && ResolvedAt(position - 1)) --position;
    return position;
}

// Gives the caret position behind the stretch: in the same text position 3 leads to 6. A position
// that is not resolved comes back unchanged.
int CSelectionDialog::NameEnd(int position) const
{
    while (ResolvedAt(position)) ++position;
    return position;
}

// True means the key is fully handled and the event filter keeps it from the text edit; false lets
// the edit do its usual work.
bool CSelectionDialog::NameBoxKey(QKeyEvent* key)
{
    QTextCursor cursor = names_->textCursor();
    const int pos = cursor.position();
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    const auto moveTo = [&](int to) {
        cursor.setPosition(to, shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        names_->setTextCursor(cursor);
        return true;
    };
    switch (key->key()) {
    case Qt::Key_Left:
        // The character left of the caret decides: with Bcd at 3 to 5, the caret jumps from 6 to
        // 3.
        if (!ResolvedAt(pos - 1)) return false;
        return moveTo(NameStart(pos - 1));
    case Qt::Key_Right:
        // The character right of the caret decides, so the same name is crossed from 3 to 6.
        if (!ResolvedAt(pos)) return false;
        return moveTo(NameEnd(pos));
    case Qt::Key_Up:
    case Qt::Key_Down: {
        cursor.movePosition(key->key() == Qt::Key_Up ? QTextCursor::Up : QTextCursor::Down,
                            shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        const int p = cursor.position();
        // Only a caret with resolved characters on both sides is inside a name; it goes to the
        // start of the name. A caret at either edge stays.
        if (ResolvedAt(p - 1) && ResolvedAt(p)) cursor.setPosition(NameStart(p), shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        names_->setTextCursor(cursor);
        return true;
    }
    default: break;
    }
    // Typed characters never join a resolved name.
    names_->setCurrentCharFormat(plain_);
    // With a selection, the text edit deletes or replaces it as a whole.
    if (cursor.hasSelection()) return false;
    int from = -1, to = -1;
    // Both keys remove the complete name from whichever side they meet it: Backspace at 6 and
    // Delete at 3 both take out 3 to 6. If neither applies, from stays -1 and the edit handles the
    // key.
    if (key->key() == Qt::Key_Backspace && ResolvedAt(pos - 1)) from = NameStart(pos - 1), to = NameEnd(pos - 1);
    if (key->key() == Qt::Key_Delete && ResolvedAt(pos)) from = NameStart(pos), to = NameEnd(pos);
    if (from < 0) return false;
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    names_->setTextCursor(cursor);
    names_->setCurrentCharFormat(plain_);
    return true;
}

// Widens a selection whose ends lie inside names, each end away from the other. With Bcd at 3 to
// 5, dragging from 0 to 4 extends to 6, and dragging back from 6 to 4 extends to 3.
void CSelectionDialog::SnapSelection()
{
    QTextCursor cursor = names_->textCursor();
    int anchor = cursor.anchor(), pos = cursor.position();
    const bool forward = anchor <= pos;
    const auto inside = [&](int p) { return ResolvedAt(p - 1) && ResolvedAt(p); };
    if (inside(anchor)) anchor = forward ? NameStart(anchor) : NameEnd(anchor);
    if (inside(pos)) pos = forward ? NameEnd(pos) : NameStart(pos);
    // Nothing to widen, so the cursor is not set again on every mouse move.
    if (anchor == cursor.anchor() && pos == cursor.position()) return;
    cursor.setPosition(anchor);
    cursor.setPosition(pos, QTextCursor::KeepAnchor);
    names_->setTextCursor(cursor);
}

bool CSelectionDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == names_ && event->type() == QEvent::KeyPress) return NameBoxKey(static_cast<QKeyEvent*>(event));
    // The press arrives before the text edit has changed its text, so the buttons are updated on
    // release.
    if (watched == names_ && event->type() == QEvent::KeyRelease) {
        UpdateButtons();
        return false;
    }
    if (watched == names_->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int p = names_->cursorForPosition(mouse->position().toPoint()).position();
        // The character under the pointer is the one after the caret position or before it.
        const int at = ResolvedAt(p) ? p : ResolvedAt(p - 1) ? p - 1 : -1;
        // A left click on a name selects all of it, and the event is consumed so that the edit
        // does not put the caret inside. Other clicks pass through.
        if (mouse->button() == Qt::LeftButton && at >= 0) {
            names_->setFocus();
            QTextCursor cursor = names_->textCursor();
            cursor.setPosition(NameStart(at));
            cursor.setPosition(NameEnd(at), QTextCursor::KeepAnchor);
            names_->setTextCursor(cursor);
            return true;
        }
        return false;
    }
    if (watched == names_->viewport() && event->type() == QEvent::MouseMove &&
        (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
        // Queued, because the filter sees the move before the text edit does; called directly it
        // would work on the selection from before this move.
        QMetaObject::invokeMethod(this, [this] { SnapSelection(); }, Qt::QueuedConnection);
        return false;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace KELvo::Tally
