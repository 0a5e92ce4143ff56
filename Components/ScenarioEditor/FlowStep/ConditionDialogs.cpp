/*
 * Runs the modal dialogs that edit a flow step's conditions: number lists, time intervals, date
 * intervals and call types. The three list dialogs share a base that supplies the toolbar, the
 * layout and the OK button, and each enables its commands again after a change. The interval
 * dialogs edit a copy held in the dialog and redraw the list from it, so a row's index is also the
 * index of its interval. Entries are edited in place in the number list and in a nested dialog,
 * started through RunDialog, in the interval lists. OK runs the dialog's own check first, and the
 * dialog closes only when that check calls accept.
 */
#include "Components/ScenarioEditor/FlowStep/ConditionDialogs.h"

#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/RoutingTexts.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimeEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace KELvo::FlowStep {

namespace {

// Holds the replacement for exec, empty until SetDialogRunner is called. Being a local static it
// is made at first use, whatever the order in which other statics are set up.
DialogRunner& Runner()
{
    static DialogRunner runner;
    return runner;
}

// The buttons of every dialog here: OK (the caller's check decides) and Cancel.
QPushButton* AddButtons(QDialog* dialog, QBoxLayout* layout, std::function<void()> onOk)
{
    // The button box's own accepted signal is not connected, so pressing OK does nothing but call
    // onOk, and the dialog stays open unless onOk calls accept(). Cancel rejects directly.
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(UiText(IDS_BUTTON_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(UiText(IDS_BUTTON_CANCEL), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    QPushButton* help = buttons->addButton(UiText(IDS_BUTTON_HELP), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("9"));
    QObject::connect(ok, &QPushButton::clicked, dialog, std::move(onOk));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The dialog's object name is read when Help is pressed and must be its numeric dialog id; a
    // name that is no number would pass 0.
    QObject::connect(help, &QPushButton::clicked, dialog, [dialog] {
        ShowHelpTopic(dialog, QStringLiteral("Processing_scenario_actions.htm"), dialog->objectName().toInt(), 0);
    });
    layout->addWidget(buttons);
    return ok;
}

// The locale's short time format without seconds, as the condition texts show times.
QString MinuteFormat()
{
    // Drops the seconds together with the separator in front of them: "HH:mm:ss" becomes "HH:mm",
    // and "h:mm:ss AP" becomes "h:mm AP". A format without seconds stays as it is.
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    return format;
}

// A negative minute is shown as minute 0, the start of the day.
QString TimeText(int minute) { return QString::fromStdU16String(AA::FormatMinuteOfDay(minute < 0 ? 0 : minute)); }

QString DateText(const AA::CSystemTime& time)
{
    return QLocale::system().toString(ToDate(time), QLocale::ShortFormat);
}

// Minutes of the day run from 0 to 1439, so 540 is 9:00 and 1439 is 23:59. Values outside are
// pulled to the nearest end, because QTime would be invalid for them.
QTime MinuteToTime(int minute)
{
    const int m = std::clamp(minute, 0, 1439);
    return QTime(m / 60, m % 60);
}

int TimeToMinute(const QTime& time) { return time.hour() * 60 + time.minute(); }

// The in-place editor of the number list: the dialog decides what an ended edit does.
class CNumberDelegate : public QStyledItemDelegate {
public:
    CNumberDelegate(CStringListConditionDlg* dialog) : QStyledItemDelegate(dialog), dialog_(dialog) {}
    // Replaces the default, which would write the typed text straight into the list. The model is
    // left alone here, and EndEdit decides whether the text is stored, refused or the row removed.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) dialog_->EndEdit(index.row(), line->text());
    }

private:
    CStringListConditionDlg* dialog_;
};

} // namespace

// Passing an empty function brings back the ordinary exec().
void SetDialogRunner(DialogRunner runner) { Runner() = std::move(runner); }

int RunDialog(QDialog& dialog) { return Runner() ? Runner()(dialog) : dialog.exec(); }

// The weekday is derived from the date, never passed in. Qt counts Monday 1 to Sunday 7, so the
// remainder by 7 turns Sunday into 0 and leaves the others, Wednesday staying 3.
AA::CSystemTime ToSystemTime(const QDate& date, int hour, int minute, int second, int milliseconds)
{
    AA::CSystemTime time;
    time.wYear = static_cast<std::uint16_t>(date.year());
    time.wMonth = static_cast<std::uint16_t>(date.month());
    time.wDayOfWeek = static_cast<std::uint16_t>(date.dayOfWeek() % 7);  // Sunday 0
    time.wDay = static_cast<std::uint16_t>(date.day());
    time.wHour = static_cast<std::uint16_t>(hour);
    time.wMinute = static_cast<std::uint16_t>(minute);
    time.wSecond = static_cast<std::uint16_t>(second);
    time.wMilliseconds = static_cast<std::uint16_t>(milliseconds);
    return time;
}

// Uses the year, month and day only. A combination that is no real date gives an invalid QDate,
// which callers have to test for.
QDate ToDate(const AA::CSystemTime& time) { return QDate(time.wYear, time.wMonth, time.wDay); }

// ---- the list dialogs' base

CListConditionDlg::CListConditionDlg(QWidget* parent, int dialogId, const QString& title) : QDialog(parent)
{
    setObjectName(QString::number(dialogId));
    setWindowTitle(title);
    toolbar_ = new QToolBar(this);
    toolbar_->setIconSize(QSize(16, 16));
    // The command string may hold several lines: the action's text is the part after the last line
    // break, its tip the part after the first. With a single break both are the same.
    auto add = [this](unsigned id, QStyle::StandardPixmap icon) {
        const QString text = UiText(id);
        QAction* action = toolbar_->addAction(style()->standardIcon(icon), text.section(QLatin1Char('\n'), -1));
        action->setObjectName(QString::number(id));
        action->setToolTip(CBasePropPage::ToolTipOf(text));
        return action;
    };
    new_ = add(ID_NEW, QStyle::SP_FileIcon);
    delete_ = add(ID_DELETE, QStyle::SP_DialogDiscardButton);
    edit_ = add(ID_EDIT, QStyle::SP_FileDialogDetailedView);
}

// Called once from the derived class's constructor, after it has made its list. It creates ok_,
// which each UpdateCommands uses, so it must run before the list is first filled.
void CListConditionDlg::Arrange(const QString& prompt, const QString& label, QWidget* list, std::function<void()> onOk)
{
    auto* column = new QVBoxLayout(this);
    if (!prompt.isEmpty()) {
        auto* text = new QLabel(prompt, this);
        text->setObjectName(QStringLiteral("222"));
        text->setWordWrap(true);
        column->addWidget(text);
    }
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(label, this);
    caption->setObjectName(QStringLiteral("223"));
    caption->setBuddy(list);
    row->addWidget(caption);
    row->addStretch();
    row->addWidget(toolbar_);
    column->addLayout(row);
    column->addWidget(list);
    ok_ = AddButtons(this, column, std::move(onOk));
}

// ---- the number list

CStringListConditionDlg::CStringListConditionDlg(QWidget* parent, const QString& title, const QString& label,
                                                 const QString& prompt)
    : CListConditionDlg(parent, 120, title)
{
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("221"));
    // The view starts no edit on its own; every edit goes through StartEdit, which keeps editRow_
    // in step with the open editor.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setItemDelegate(new CNumberDelegate(this));
    list_->installEventFilter(this);
    // Keys arrive at the list itself but mouse events at its viewport, so the filter is needed on
    // both.
    list_->viewport()->installEventFilter(this);
    Arrange(prompt, label, list_, [this] { OnOk(); });
    connect(new_, &QAction::triggered, this, [this] { New(); });
    connect(delete_, &QAction::triggered, this, [this] { Delete(); });
    connect(edit_, &QAction::triggered, this, [this] { Edit(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { UpdateCommands(); });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { Edit(); });
    // An edit left with Escape is cancelled; the view has closed its editor by then.
    connect(list_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
                if (hint == QAbstractItemDelegate::RevertModelCache && editRow_ >= 0) CancelEdit(editRow_);
            });
}

// Called from the constructor of the derived class, not from the base: FillList is virtual, and
// while the base is being constructed the derived version and its data are not there yet.
void CStringListConditionDlg::Open()
{
    list_->clear();
    FillList();
    if (list_->count() > 0) list_->setCurrentRow(0);
    UpdateCommands();
}

QStringList CStringListConditionDlg::Entries() const
{
    QStringList out;
    for (int i = 0; i < list_->count(); ++i) out.append(list_->item(i)->text());
    return out;
}

// The item is appended to the list and owned by it. Without the editable flag editItem would open
// no editor.
void CStringListConditionDlg::AddEntry(const QString& text)
{
    auto* item = new QListWidgetItem(text, list_);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
}

void CStringListConditionDlg::StartEdit(int row)
{
    QListWidgetItem* item = list_->item(row);
    if (!item) return;
    // Set before the current row moves, because the selection change calls UpdateCommands at once,
    // and an editor closing on another row is told apart by this number.
    editRow_ = row;
    list_->setCurrentItem(item);
    list_->editItem(item);
    UpdateCommands();
}

// The new row is empty while it is being typed. editingNew_ remembers that, so that CancelEdit
// takes the row away again instead of leaving an empty entry.
void CStringListConditionDlg::New()
{
    if (Editing()) return;
    AddEntry(QString());
    editingNew_ = true;
    StartEdit(list_->count() - 1);
}

void CStringListConditionDlg::Edit()
{
    if (Editing() || list_->currentRow() < 0) return;
    editingNew_ = false;
    StartEdit(list_->currentRow());
}

void CStringListConditionDlg::Delete()
{
    const int row = list_->currentRow();
    if (row < 0) return;
    RemoveRow(row);
    if (editRow_ == row) editRow_ = -1;
    UpdateCommands();
}

// Returns the message to show, or an empty string when the text is good. Digits, spaces and +()*?
// are allowed, and at least one digit is needed: "+12 (3)*" passes, "12a" has an invalid
// character, "*?" has only special ones. Entries are compared as text, so "12 3" and "123" are
// different numbers.
QString CStringListConditionDlg::CheckNumber(const QString& text, const QStringList& others)
{
    const QString special = QStringLiteral(" +()*?");
    bool digits = false;
    for (QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits = true;
        else if (!special.contains(c))
            return UiText(IDS_NUMBER_INVALID_CHARACTERS);
    }
    if (!digits) return UiText(IDS_ONLY_SPECIAL_CHARACTERS);
    for (const QString& other : others)
        if (other.compare(text, Qt::CaseInsensitive) == 0) return UiText(IDS_VALUE_ALREADY_IN_LIST);
    return {};
}

void CStringListConditionDlg::RemoveRow(int row)
{
    // Taking the row away closes an editor open on it, which commits what it holds: that is
    // no edit to end.
    const QScopedValueRollback<bool> guard(removing_, true);
    // takeItem hands the item over to the caller, so it has to be deleted here. A row that does
    // not exist gives null, which delete ignores.
    delete list_->takeItem(row);
}

// Decides what the typed text does to its row and returns whether it was accepted. Clearing an
// entry deletes it. If a row holding "123" is changed to "12a", the message appears and the row
// still shows "123", since the delegate never wrote the new text; a row just made by New is still
// empty and is removed.
bool CStringListConditionDlg::EndEdit(int row, const QString& text)
{
    if (removing_) return false;
    // An editor left open on another row (the view commits it as the current row moves) does
    // not end the edit in progress.
    if (row == editRow_) {
        editRow_ = -1;
        editingNew_ = false;
    }
    QListWidgetItem* item = list_->item(row);
    if (!item) return false;
    bool accepted = true;
    if (text.isEmpty()) {
        RemoveRow(row);
    } else {
        QStringList others = Entries();
        // The row's own old text is left out of the comparison, so ending an edit without a change
        // is not reported as a duplicate.
        others.removeAt(row);
        const QString message = CheckNumber(text, others);
        if (message.isEmpty()) {
            item->setText(text);
        } else {
            accepted = false;
            ShowPageMessage(this, message);
            // The entry keeps what it had; one that had nothing yet goes.
            if (item->text().isEmpty()) RemoveRow(row);
        }
    }
    UpdateCommands();
    return accepted;
}

// Only the edit in progress can be cancelled. An existing entry needs no restoring, because its
// text changes only in EndEdit. Both members are reset before the row is removed, with wasNew
// keeping the answer.
void CStringListConditionDlg::CancelEdit(int row)
{
    if (removing_ || row != editRow_) return;
    const bool wasNew = editingNew_;
    editRow_ = -1;
    editingNew_ = false;
    if (wasNew) RemoveRow(row);
    UpdateCommands();
}

// New and Edit wait until a running edit has ended, while Delete stays available during one. OK
// needs at least one row; whether the rows are filled is checked when it is pressed.
void CStringListConditionDlg::UpdateCommands()
{
    const bool selected = list_->currentItem() != nullptr && list_->currentItem()->isSelected();
    new_->setEnabled(!Editing());
    edit_->setEnabled(selected && !Editing());
    delete_->setEnabled(selected);
    ok_->setEnabled(list_->count() > 0);
}

// StoreList runs only after the check has passed, so a refused OK leaves the stored numbers
// unchanged. After the message the first empty row, if there is one, becomes current so that the
// user sees what to fill.
void CStringListConditionDlg::OnOk()
{
    if (const QString message = CheckOnOk(); !message.isEmpty()) {
        ShowPageMessage(this, message);
        for (int i = 0; i < list_->count(); ++i)
            if (list_->item(i)->text().isEmpty()) {
                list_->setCurrentRow(i);
                break;
            }
        return;
    }
    StoreList();
    accept();
}

void CStringListConditionDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape belong to an edit in progress, not to the dialog's buttons.
    if (Editing() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape))
        return;
    QDialog::keyPressEvent(event);
}

bool CStringListConditionDlg::eventFilter(QObject* watched, QEvent* event)
{
    // These keys are commands only while no edit runs. Returning true keeps the list from also
    // handling them, such as Space for its selection.
    if (watched == list_ && event->type() == QEvent::KeyPress && !Editing()) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Insert: New(); return true;
        case Qt::Key_F2:
        case Qt::Key_Space: Edit(); return true;
        case Qt::Key_Delete: Delete(); return true;
        default: break;
        }
    }
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // A double click on an empty area makes a new entry.
        if (!list_->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            New();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The numbers are copied before Open runs, since Open fills the list from numbers_.
CCallerIDConditionDlg::CCallerIDConditionDlg(QWidget* parent, const QString& title, const QString& label,
                                             const QString& prompt, const AA::SerializedVector<AA::CCallerID>& numbers)
    : CStringListConditionDlg(parent, title, label, prompt), numbers_(numbers)
{
    Open();
}

// Tells an empty list from a list with an empty entry, each with its own message; an empty result
// means the list can be used.
QString CCallerIDConditionDlg::CheckList(const AA::SerializedVector<AA::CCallerID>& numbers)
{
    if (numbers.empty()) return UiText(IDS_NUMBER_LIST_EMPTY);
    for (const AA::CCallerID& id : numbers)
        if (id.number.empty()) return UiText(IDS_NUMBER_ITEM_EMPTY);
    return {};
}

QString CCallerIDConditionDlg::CheckOnOk()
{
    // Empty rows are kept here on purpose, so that CheckList can find and report them. StoreList,
    // in contrast, skips them.
    AA::SerializedVector<AA::CCallerID> entered;
    for (const QString& text : Entries()) entered.push_back(AA::CCallerID{text.toStdU16String(), 3});
    return CheckList(entered);
}

void CCallerIDConditionDlg::FillList()
{
    for (const AA::CCallerID& id : numbers_) AddEntry(QString::fromStdU16String(id.number));
}

// Rebuilds the whole list in row order instead of tracking single changes.
void CCallerIDConditionDlg::StoreList()
{
    numbers_.clear();
    for (const QString& text : Entries())
        if (!text.isEmpty()) numbers_.push_back(AA::CCallerID{text.toStdU16String(), 3});
}

// ---- the time intervals

namespace {

class CDayHeader : public QHeaderView {
public:
    CDayHeader(CTimeEntriesList* list) : QHeaderView(Qt::Horizontal, list), list_(list) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        // The normal header is drawn first and the letters on top of it. Only the third column has
        // them, one per day cell, at the same DayCellWidth steps as the boxes below.
        QHeaderView::paintSection(painter, rect, logicalIndex);
        if (logicalIndex != 2) return;
        const QString letters = UiText(IDS_DAY_LETTERS);
        const int cell = list_->DayCellWidth();
        painter->save();
        painter->setClipRect(rect);
        painter->setPen(palette().color(QPalette::ButtonText));
        painter->setFont(font());
        // A letter string shorter than seven leaves the remaining cells blank instead of reading
        // past its end.
        for (int day = 0; day < 7 && day < letters.size(); ++day)
            painter->drawText(QRect(rect.left() + day * cell, rect.top(), cell, rect.height()), Qt::AlignCenter,
                              QString(letters[day]));
        painter->restore();
    }

private:
    CTimeEntriesList* list_;
};

// Paints the seven day cells of a row: a set day checked, the others not.
class CDayCellsDelegate : public QStyledItemDelegate {
public:
    CDayCellsDelegate(CTimeEntriesList* list) : QStyledItemDelegate(list), list_(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != 2) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The base class is not called for the day column, so the selection background has to be
        // painted here.
        if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
        const int days = index.data(Qt::UserRole).toInt();
        const int cell = list_->DayCellWidth();
        // Bit 0 is the leftmost cell and stands for Sunday. A value of 62 has bits 1 to 5 set, so
        // the boxes for Monday to Friday are checked and the two outer ones are not. Each 14-pixel
        // box is centred in its cell: a cell 26 wide leaves 6 pixels on the left.
        for (int day = 0; day < 7; ++day) {
            QStyleOptionButton box;
            box.rect = QRect(option.rect.left() + day * cell + (cell - 14) / 2, option.rect.top() + (option.rect.height() - 14) / 2,
                             14, 14);
            box.state = QStyle::State_Enabled | ((days >> day) & 1 ? QStyle::State_On : QStyle::State_Off);
            list_->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, list_);
        }
    }

private:
    CTimeEntriesList* list_;
};

} // namespace

CTimeEntriesList::CTimeEntriesList(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("339"));
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    setHeader(new CDayHeader(this));
    // The labels also create the three columns, so they must be set before the sections are
    // resized.
    setHeaderLabels({UiText(IDS_COLUMN_START), UiText(IDS_COLUMN_END), QStringLiteral(" ")});
    // The last column must not stretch: it is exactly seven cells wide, so that cells and day
    // letters fill it evenly.
    header()->setStretchLastSection(false);
    header()->resizeSection(0, 60);
    header()->resizeSection(1, 60);
    header()->resizeSection(2, DayCellWidth() * 7);
    setItemDelegate(new CDayCellsDelegate(this));
}

// The one measure shared by the header letters, the painted boxes, the column width and the hit
// test in DayAt. If any of them used another width, a click would toggle a different day from the
// one under the mouse.
int CTimeEntriesList::DayCellWidth() const { return std::max(16, fontMetrics().height() + 10); }

// Returns the day from 0 to 6, or -1 outside the day column. With cells 26 wide, a click 60 pixels
// into the column gives 60 / 26 = 2, Tuesday.
int CTimeEntriesList::DayAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || index.column() != 2) return -1;
    const int day = (point.x() - visualRect(index).left()) / DayCellWidth();
    return day >= 0 && day < 7 ? day : -1;
}

void CTimeEntriesList::mousePressEvent(QMouseEvent* event)
{
    // The base class goes first, so the row is already selected when DayClicked changes its days.
    // Other buttons select but toggle nothing.
    QTreeWidget::mousePressEvent(event);
    const QPoint point = event->position().toPoint();
    const int day = DayAt(point);
    if (day >= 0 && event->button() == Qt::LeftButton) emit DayClicked(indexAt(point).row(), day);
}

void CTimeEntriesList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click below the rows asks for a new entry and is not passed on, as there is no item
    // it could concern.
    if (!itemAt(event->position().toPoint())) {
        emit EmptyAreaDoubleClicked();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

// intervals_ is the dialog's own copy, so cancelling leaves the caller's intervals untouched.
CTimeIntervalDlg::CTimeIntervalDlg(QWidget* parent, const AA::CRoutingDateTimeInterval& intervals)
    : CListConditionDlg(parent, 229, UiText(IDS_TIME_INTERVAL_TITLE)), intervals_(intervals)
{
    list_ = new CTimeEntriesList(this);
    Arrange(UiText(IDS_TIME_INTERVAL_PROMPT), UiText(IDS_LABEL_TIME_INTERVALS), list_, [this] { OnOk(); });
    connect(new_, &QAction::triggered, this, [this] { New(); });
    connect(delete_, &QAction::triggered, this, [this] { Delete(); });
    connect(edit_, &QAction::triggered, this, [this] { Edit(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateCommands(); });
    connect(list_, &CTimeEntriesList::DayClicked, this, [this](int row, int day) { ToggleDay(row, day); });
    connect(list_, &CTimeEntriesList::EmptyAreaDoubleClicked, this, [this] { New(); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int column) {
        // In the day column clicks toggle days, so a double click there does not open the entry
        // dialog.
        if (column != 2) Edit();
    });
    Fill(intervals_.empty() ? -1 : 0);
}

// Rebuilds all rows from intervals_ in the same order. Edit, Delete and ToggleDay rely on that to
// use a row number as an index. A selected value of -1, or one past the end, selects nothing.
void CTimeIntervalDlg::Fill(int selected)
{
    list_->clear();
    for (const AA::CRoutingDateTimeInterval_One& one : intervals_) {
        auto* item = new QTreeWidgetItem(list_, {TimeText(one.start), TimeText(one.end), QString()});
        item->setData(2, Qt::UserRole, static_cast<int>(one.days));
    }
    if (selected >= 0 && selected < list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(selected));
    UpdateCommands();
}

void CTimeIntervalDlg::UpdateCommands()
{
    const bool selected = list_->currentItem() && list_->currentItem()->isSelected();
    edit_->setEnabled(selected);
    // One interval alone cannot be deleted, the same limit Delete applies when it is reached by
    // key.
    delete_->setEnabled(selected && intervals_.size() >= 2);
    ok_->setEnabled(!intervals_.empty());
}

void CTimeIntervalDlg::New()
{
    // A new interval runs from 9:00 (540) to 18:00 (1080) on all seven days (127, bits 0 to 6). It
    // is added at once, without opening the entry dialog.
    AA::CRoutingDateTimeInterval_One one;
    one.start = 540;
    one.end = 1080;
    one.days = 127;
    intervals_.push_back(one);
    Fill(static_cast<int>(intervals_.size()) - 1);
}

// With no current item the index is -1 and nothing happens. The stored interval is replaced only
// when the nested dialog was accepted.
void CTimeIntervalDlg::Edit()
{
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    if (row < 0 || static_cast<std::size_t>(row) >= intervals_.size()) return;
    CForwardEntryDlg entry(this, intervals_[static_cast<std::size_t>(row)]);
    if (RunDialog(entry) != QDialog::Accepted) return;
    intervals_[static_cast<std::size_t>(row)] = entry.Result();
    Fill(row);
}

void CTimeIntervalDlg::Delete()
{
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    // The last interval stays: a time condition has one at least.
    if (row < 0 || intervals_.size() < 2) return;
    intervals_.erase(intervals_.begin() + row);
    // The row that moves up takes the selection. After deleting the last of three, row 2, the new
    // last row 1 is chosen.
    Fill(std::min(row, static_cast<int>(intervals_.size()) - 1));
}

// Flips a single bit: clicking Wednesday (day 3, value 8) turns 127 into 119, and clicking again
// restores it. Only this cell's data is refreshed, so the list is not rebuilt and the selection
// stays. All days may be cleared here; OnOk catches that.
void CTimeIntervalDlg::ToggleDay(int row, int day)
{
    if (row < 0 || static_cast<std::size_t>(row) >= intervals_.size() || day < 0 || day > 6) return;
    intervals_[static_cast<std::size_t>(row)].days ^= static_cast<std::uint16_t>(1u << day);
    list_->topLevelItem(row)->setData(2, Qt::UserRole, static_cast<int>(intervals_[static_cast<std::size_t>(row)].days));
}

// The first interval without any of the seven day bits stops the OK and becomes the current row,
// so the message clearly refers to it.
void CTimeIntervalDlg::OnOk()
{
    for (std::size_t i = 0; i < intervals_.size(); ++i) {
        if ((intervals_[i].days & 0x7f) != 0) continue;
        list_->setCurrentItem(list_->topLevelItem(static_cast<int>(i)));
        ShowPageMessage(this, UiText(IDS_SELECT_ONE_DAY));
        return;
    }
    // Only what is stored: start, end and the days.
    for (AA::CRoutingDateTimeInterval_One& one : intervals_) one.text.clear();
    accept();
}

void CTimeIntervalDlg::keyPressEvent(QKeyEvent* event)
{
    // The keys count only while the list has the focus; elsewhere Space, for instance, must still
    // press the focused button.
    if (list_->hasFocus()) {
        switch (event->key()) {
        case Qt::Key_Insert: New(); return;
        case Qt::Key_F2:
        case Qt::Key_Space: Edit(); return;
        case Qt::Key_Delete: Delete(); return;
        default: break;
        }
    }
    QDialog::keyPressEvent(event);
}

CForwardEntryDlg::CForwardEntryDlg(QWidget* parent, const AA::CRoutingDateTimeInterval_One& interval) : QDialog(parent)
{
    setObjectName(QStringLiteral("223"));
    setWindowTitle(UiText(IDS_TIME_ENTRY_TITLE));
    auto* column = new QVBoxLayout(this);
    auto* times = new QHBoxLayout;
    auto makeTime = [this](const char* name, int minute) {
        // The initial time is brought into range by MinuteToTime, so an interval with a minute
        // outside 0 to 1439 still opens with a valid time.
        auto* edit = new QTimeEdit(MinuteToTime(minute), this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setDisplayFormat(MinuteFormat());
        edit->setTimeRange(QTime(0, 0), QTime(23, 59));
        return edit;
    };
    start_ = makeTime("310", interval.start);
    end_ = makeTime("311", interval.end);
    times->addWidget(new QLabel(UiText(IDS_COLUMN_START), this));
    times->addWidget(start_);
    times->addWidget(new QLabel(UiText(IDS_COLUMN_END), this));
    times->addWidget(end_);
    times->addStretch();
    column->addLayout(times);
    whole_ = new QCheckBox(UiText(IDS_WHOLE_DAY), this);
    whole_->setObjectName(QStringLiteral("240"));
    column->addWidget(whole_);
    // Both arrays are indexed by the day's bit number, Sunday first. The control ids do not rise
    // evenly with the day (Thursday 209, Friday 208), so they are listed and cannot be computed.
    const unsigned names[] = {IDS_DAY_SUNDAY,   IDS_DAY_MONDAY, IDS_DAY_TUESDAY, IDS_DAY_WEDNESDAY,
                              IDS_DAY_THURSDAY, IDS_DAY_FRIDAY, IDS_DAY_SATURDAY};
    const int ids[] = {204, 205, 206, 207, 209, 208, 210};
    auto* grid = new QGridLayout;
    for (int day = 0; day < 7; ++day) {
        auto* box = new QCheckBox(UiText(names[day]), this);
        box->setObjectName(QString::number(ids[day]));
        // The box is set before its signal is connected: OnDays uses ok_, which is not made until
        // after this loop.
        box->setChecked((interval.days >> day) & 1);
        // Fills two columns downwards: Sunday to Wednesday in the first, Thursday to Saturday in
        // the second. Friday, day 5, lands in row 1 of column 1.
        grid->addWidget(box, day % 4, day / 4);
        days_[static_cast<std::size_t>(day)] = box;
        connect(box, &QCheckBox::toggled, this, [this] { OnDays(); });
    }
    column->addLayout(grid);
    ok_ = AddButtons(this, column, [this] { accept(); });
    connect(whole_, &QCheckBox::toggled, this, [this](bool on) { OnWholeDay(on); });
    // The start never passes the end: moving one past the other moves the other along.
    connect(start_, &QTimeEdit::timeChanged, this, [this](QTime t) {
        if (t > end_->time()) end_->setTime(t);
    });
    connect(end_, &QTimeEdit::timeChanged, this, [this](QTime t) {
        if (t < start_->time()) start_->setTime(t);
    });
    // The whole day is not stored as a flag of its own. It is recognised by the times 0:00 to
    // 23:59, which are also what ticking the box enters.
    if (interval.start == 0 && interval.end == 1439) {
        whole_->setChecked(true);
        OnWholeDay(true);
    }
    OnDays();
}

// Unticking only makes the times editable again; they stay at 0:00 and 23:59, as the earlier ones
// are not remembered.
void CForwardEntryDlg::OnWholeDay(bool on)
{
    if (on) {
        start_->setTime(QTime(0, 0));
        end_->setTime(QTime(23, 59));
    }
    start_->setEnabled(!on);
    end_->setEnabled(!on);
}

// OK is available only while at least one day is ticked, so an accepted entry never comes back
// without days.
void CForwardEntryDlg::OnDays()
{
    ok_->setEnabled(std::any_of(days_.begin(), days_.end(), [](QCheckBox* b) { return b->isChecked(); }));
}

// Builds a fresh interval from the controls, the reverse of the constructor. The days are added
// bit by bit to the initial value of a new interval, which therefore has to start without any:
// Monday and Tuesday give 2 | 4 = 6.
AA::CRoutingDateTimeInterval_One CForwardEntryDlg::Result() const
{
    AA::CRoutingDateTimeInterval_One one;
    one.start = static_cast<std::int16_t>(TimeToMinute(start_->time()));
    one.end = static_cast<std::int16_t>(TimeToMinute(end_->time()));
    for (int day = 0; day < 7; ++day)
        if (days_[static_cast<std::size_t>(day)]->isChecked()) one.days |= static_cast<std::uint16_t>(1u << day);
    return one;
}

// ---- the date intervals

CDlgDateIntervals::CDlgDateIntervals(QWidget* parent, const AA::CRoutingDateIntervals& intervals)
    : CListConditionDlg(parent, 246, UiText(IDS_DATE_INTERVALS_TITLE)), intervals_(intervals)
{
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("288"));
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(true);
    list_->setHeaderLabels({UiText(IDS_COLUMN_START), UiText(IDS_COLUMN_END)});
    Arrange(UiText(IDS_DATE_INTERVALS_PROMPT), UiText(IDS_LABEL_DATE_INTERVALS), list_, [this] { OnOk(); });
    connect(new_, &QAction::triggered, this, [this] { New(); });
    connect(delete_, &QAction::triggered, this, [this] { Delete(); });
    connect(edit_, &QAction::triggered, this, [this] { Edit(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateCommands(); });
    Fill(intervals_.empty() ? -1 : 0);
}

// Redraws the list and at the same time moves annual intervals into the current year, so it
// changes intervals_ and not just the view. The weekday is worked out again because the same day
// and month fall on another weekday in another year.
void CDlgDateIntervals::Fill(int selected)
{
    const auto year = static_cast<std::uint16_t>(QDate::currentDate().year());
    list_->clear();
    for (AA::CRoutingDateInterval& interval : intervals_) {
        // An annual interval is shown, and kept, in this year.
        if (interval.annual) {
            interval.start.wYear = year;
            interval.end.wYear = year;
            interval.start.wDayOfWeek = static_cast<std::uint16_t>(ToDate(interval.start).dayOfWeek() % 7);
            interval.end.wDayOfWeek = static_cast<std::uint16_t>(ToDate(interval.end).dayOfWeek() % 7);
        }
        new QTreeWidgetItem(list_, {DateText(interval.start), DateText(interval.end)});
    }
    list_->resizeColumnToContents(0);
    list_->resizeColumnToContents(1);
    if (selected >= 0 && selected < list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(selected));
    UpdateCommands();
}

// Unlike the time intervals, the last date interval may be deleted; OK is then disabled until a
// new one is entered.
void CDlgDateIntervals::UpdateCommands()
{
    const bool selected = list_->currentItem() && list_->currentItem()->isSelected();
    edit_->setEnabled(selected);
    delete_->setEnabled(selected);
    ok_->setEnabled(!intervals_.empty());
}

// Asks until the entry is unique or the user cancels, and returns false on cancel. interval is
// input and output, so after a duplicate the dialog opens again with the dates just entered. skip
// is the row being edited, which must not count as its own duplicate; a new entry passes -1, which
// matches no row.
bool CDlgDateIntervals::Enter(AA::CRoutingDateInterval& interval, int skip)
{
    for (;;) {
        CDlgDateInterval entry(this, interval);
        if (RunDialog(entry) != QDialog::Accepted) return false;
        interval = entry.Result();
        bool duplicate = false;
        for (std::size_t i = 0; i < intervals_.size(); ++i) {
            const AA::CRoutingDateInterval& other = intervals_[i];
            if (static_cast<int>(i) != skip && other.start == interval.start && other.end == interval.end &&
                other.annual == interval.annual)
                duplicate = true;
        }
        if (!duplicate) return true;
        ShowPageMessage(this, UiText(IDS_DATE_INTERVAL_DEFINED));
    }
}

void CDlgDateIntervals::New()
{
    // The suggestion is today alone, from 0:00 to the last millisecond of the day, the same times
    // CDlgDateInterval::Result gives.
    const QDate today = QDate::currentDate();
    AA::CRoutingDateInterval interval;
    interval.start = ToSystemTime(today, 0, 0, 0, 0);
    interval.end = ToSystemTime(today, 23, 59, 59, 999);
    if (!Enter(interval, -1)) return;
    intervals_.push_back(interval);
    Fill(static_cast<int>(intervals_.size()) - 1);
}

void CDlgDateIntervals::Edit()
{
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    if (row < 0 || static_cast<std::size_t>(row) >= intervals_.size()) return;
    // Enter works on a copy, because it changes its argument even when the user cancels after a
    // duplicate. The stored interval is replaced only on success.
    AA::CRoutingDateInterval interval = intervals_[static_cast<std::size_t>(row)];
    if (!Enter(interval, row)) return;
    intervals_[static_cast<std::size_t>(row)] = interval;
    Fill(row);
}

void CDlgDateIntervals::Delete()
{
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    if (row < 0 || static_cast<std::size_t>(row) >= intervals_.size()) return;
    intervals_.erase(intervals_.begin() + row);
    // When the only interval has gone, min(0, -1) gives -1 and Fill selects nothing.
    Fill(std::min(row, static_cast<int>(intervals_.size()) - 1));
}

void CDlgDateIntervals::OnOk()
{
    if (intervals_.empty()) return;
    accept();
}

void CDlgDateIntervals::keyPressEvent(QKeyEvent* event)
{
    if (list_->hasFocus()) {
        switch (event->key()) {
        case Qt::Key_Insert: New(); return;
        case Qt::Key_F2:
        case Qt::Key_Space: Edit(); return;
        case Qt::Key_Delete: Delete(); return;
        default: break;
        }
    }
    QDialog::keyPressEvent(event);
}

// No control shows the annual mark; it is kept in annual_ only so that Result can return it
// unchanged.
CDlgDateInterval::CDlgDateInterval(QWidget* parent, const AA::CRoutingDateInterval& interval)
    : QDialog(parent), annual_(interval.annual)
{
    setObjectName(QStringLiteral("239"));
    setWindowTitle(UiText(IDS_DATE_ENTRY_TITLE));
    auto* column = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto makeDate = [this](const char* name, const AA::CSystemTime& time) {
        auto* edit = new QDateEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
        edit->setDateRange(QDate(1601, 1, 1), QDate(9999, 12, 31));
        const QDate date = ToDate(time);
        // A stored date that does not exist opens as today.
        edit->setDate(date.isValid() ? date : QDate::currentDate());
        return edit;
    };
    from_ = makeDate("289", interval.start);
    to_ = makeDate("290", interval.end);
    auto* fromLabel = new QLabel(UiText(IDS_LABEL_FROM), this);
    fromLabel->setBuddy(from_);
    auto* toLabel = new QLabel(UiText(IDS_LABEL_TO), this);
    toLabel->setBuddy(to_);
    grid->addWidget(fromLabel, 0, 0);
    grid->addWidget(from_, 0, 1);
    grid->addWidget(toLabel, 1, 0);
    grid->addWidget(to_, 1, 1);
    column->addLayout(grid);
    AddButtons(this, column, [this] { accept(); });
    // The first date never passes the last: moving one past the other moves the other along.
    connect(from_, &QDateEdit::dateChanged, this, [this](QDate d) {
        if (d > to_->date()) to_->setDate(d);
    });
    connect(to_, &QDateEdit::dateChanged, this, [this](QDate d) {
        if (d < from_->date()) from_->setDate(d);
    });
}

// The interval covers its last day completely: choosing the same date twice gives one full day,
// from 0:00 to 23:59:59.999.
AA::CRoutingDateInterval CDlgDateInterval::Result() const
{
    AA::CRoutingDateInterval interval;
    interval.start = ToSystemTime(from_->date(), 0, 0, 0, 0);
    interval.end = ToSystemTime(to_->date(), 23, 59, 59, 999);
    interval.annual = annual_;
    return interval;
}

// ---- the call types

CDlgCallType::CDlgCallType(QWidget* parent, std::uint32_t mask) : QDialog(parent), mask_(mask)
{
    setObjectName(QStringLiteral("254"));
    setWindowTitle(UiText(IDS_CALL_TYPE_TITLE));
    auto* column = new QVBoxLayout(this);
    auto* group = new QGroupBox(UiText(IDS_CALL_CRITERIA), this);
    auto* boxes = new QVBoxLayout(group);
    const struct {
        std::uint32_t bit;
        unsigned text;
        int id;
    } types[] = {{AA::kCallConsultative, IDS_CT_CONSULTATIVE, 257}, {AA::kCallBlindTransfer, IDS_CT_BLIND_TRANSFER, 258},
                 {AA::kCallConference, IDS_CT_CONFERENCE, 259},     {AA::kCallInternal, IDS_CT_INTERNAL, 260},
                 {AA::kCallExternal, IDS_CT_EXTERNAL, 264},         {AA::kCallIncoming, IDS_CT_INCOMING, 266},
                 {AA::kCallOutgoing, IDS_CT_OUTGOING, 265}};
    // Each box stands for one bit of the mask. The handler reads mask_ afresh on each click and
    // changes its own bit only, so bits that no box here shows pass through unchanged.
    for (const auto& type : types) {
        auto* box = new QCheckBox(UiText(type.text), group);
        box->setObjectName(QString::number(type.id));
        box->setChecked(mask_ & type.bit);
        boxes->addWidget(box);
        boxes_.emplace_back(type.bit, box);
        const std::uint32_t bit = type.bit;
        // clicked comes from the user's action and not from setChecked, so code that sets a box by
        // program must update mask_ itself.
        connect(box, &QCheckBox::clicked, this, [this, bit](bool on) {
            mask_ = on ? mask_ | bit : mask_ & ~bit;
            ok_->setEnabled(mask_ != 0);
        });
    }
    column->addWidget(group);
    ok_ = AddButtons(this, column, [this] {
        // Repeats the test behind the button's enabled state, so an empty mask is never accepted.
        if (mask_ != 0) accept();
    });
    ok_->setEnabled(mask_ != 0);
}

// Looks for an exact match, so a combination of bits, or a bit without a box, gives null.
QCheckBox* CDlgCallType::Box(std::uint32_t bit) const
{
    for (const auto& [b, box] : boxes_)
        if (b == bit) return box;
    return nullptr;
}

} // namespace KELvo::FlowStep
