// The dialogs that configure the conditions of a routing rule: the number list, the weekly
// time intervals with their entry dialog, the date intervals with theirs, and the call types.
// Each works on a copy of the condition's data, checks what is entered with its messages and
// hands its result out only when closed with OK.
#pragma once
#include "Components/Common/StateArchive/RoutingRules.h"

#include <QDialog>
#include <QTreeWidget>

#include <array>
#include <functional>
#include <vector>

class QAction;
class QCheckBox;
class QDateEdit;
class QListWidget;
class QPushButton;
class QTimeEdit;
class QToolBar;

namespace KELvo::FlowStep {

// Runs a modal dialog of the router's pages (exec); a test puts its own runner in, an empty
// one puts exec back.
using DialogRunner = std::function<int(QDialog&)>;
void SetDialogRunner(DialogRunner runner);
int RunDialog(QDialog& dialog);

// The base of the list dialogs: the toolbar (New, Delete, Edit), OK and Cancel.
class CListConditionDlg : public QDialog {
    Q_OBJECT
public:
    QAction* NewAction() const { return new_; }
    QAction* DeleteAction() const { return delete_; }
    QAction* EditAction() const { return edit_; }
    QPushButton* OkButton() const { return ok_; }

protected:
    CListConditionDlg(QWidget* parent, int dialogId, const QString& title);
    // Puts the prompt, the label, the list, the toolbar and the buttons in place.
    void Arrange(const QString& prompt, const QString& label, QWidget* list, std::function<void()> onOk);

    QAction* new_;
    QAction* delete_;
    QAction* edit_;
    QPushButton* ok_;
    QToolBar* toolbar_;
};

// The number list: entries edited in place, each a number or a mask of "?" and "*".
class CStringListConditionDlg : public CListConditionDlg {
    Q_OBJECT
public:
    CStringListConditionDlg(QWidget* parent, const QString& title, const QString& label, const QString& prompt);

    // Fills the list (the hook) and sets the commands' states.
    void Open();
    QListWidget* List() const { return list_; }
    QStringList Entries() const;
    bool Editing() const { return editRow_ >= 0; }

    // The commands.
    void New();
    void Edit();
    void Delete();
    // The end of an in-place edit of row with text; false when the text was refused.
    bool EndEdit(int row, const QString& text);
    void CancelEdit(int row);
    // Checks and closes; stays open with the message when the check refuses.
    void OnOk();

    // The message that refuses text for an entry beside others (empty: accepted).
    static QString CheckNumber(const QString& text, const QStringList& others);

protected:
    // The hooks: the check on OK (the message that refuses, or empty), filling the list and
    // storing it.
    virtual QString CheckOnOk() { return {}; }
    virtual void FillList() {}
    virtual void StoreList() {}
    void AddEntry(const QString& text);
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StartEdit(int row);
    void RemoveRow(int row);
    void UpdateCommands();

    QListWidget* list_;
    bool removing_ = false;
    int editRow_ = -1;
    bool editingNew_ = false;
};

class CCallerIDConditionDlg : public CStringListConditionDlg {
    Q_OBJECT
public:
    CCallerIDConditionDlg(QWidget* parent, const QString& title, const QString& label, const QString& prompt,
                          const AA::SerializedVector<AA::CCallerID>& numbers);
    const AA::SerializedVector<AA::CCallerID>& Result() const { return numbers_; }

    // The check of a number list: the message that refuses it, or empty.
    static QString CheckList(const AA::SerializedVector<AA::CCallerID>& numbers);

protected:
    QString CheckOnOk() override;
    void FillList() override;
    void StoreList() override;

private:
    AA::SerializedVector<AA::CCallerID> numbers_;
};

// The weekly intervals' list: start, end and seven day cells that a click toggles.
class CTimeEntriesList : public QTreeWidget {
    Q_OBJECT
public:
    explicit CTimeEntriesList(QWidget* parent);
    int DayCellWidth() const;
    // The day cell under a point of the viewport, or -1.
    int DayAt(const QPoint& point) const;

signals:
    void DayClicked(int row, int day);
    void EmptyAreaDoubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class CTimeIntervalDlg : public CListConditionDlg {
    Q_OBJECT
public:
    CTimeIntervalDlg(QWidget* parent, const AA::CRoutingDateTimeInterval& intervals);
    const AA::CRoutingDateTimeInterval& Result() const { return intervals_; }
    CTimeEntriesList* List() const { return list_; }

    void New();
    void Edit();
    void Delete();
    void ToggleDay(int row, int day);
    void OnOk();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fill(int selected);
    void UpdateCommands();

    AA::CRoutingDateTimeInterval intervals_;
    CTimeEntriesList* list_;
};

// One weekly interval: start and end to the minute, the whole day, the days.
class CForwardEntryDlg : public QDialog {
    Q_OBJECT
public:
    CForwardEntryDlg(QWidget* parent, const AA::CRoutingDateTimeInterval_One& interval);
    AA::CRoutingDateTimeInterval_One Result() const;

    QTimeEdit* StartEdit() const { return start_; }
    QTimeEdit* EndEdit() const { return end_; }
    QCheckBox* WholeDay() const { return whole_; }
    QCheckBox* Day(int day) const { return days_[static_cast<std::size_t>(day)]; }
    QPushButton* OkButton() const { return ok_; }

private:
    void OnWholeDay(bool on);
    void OnDays();

    QTimeEdit* start_;
    QTimeEdit* end_;
    QCheckBox* whole_;
    std::array<QCheckBox*, 7> days_{};
    QPushButton* ok_;
};

class CDlgDateIntervals : public CListConditionDlg {
    Q_OBJECT
public:
    CDlgDateIntervals(QWidget* parent, const AA::CRoutingDateIntervals& intervals);
    const AA::CRoutingDateIntervals& Result() const { return intervals_; }
    QTreeWidget* List() const { return list_; }

    void New();
    void Edit();
    void Delete();
    void OnOk();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Runs the entry dialog on an interval until it is cancelled or gives one not in the list
    // (other than at index skip); true with the result in interval.
    bool Enter(AA::CRoutingDateInterval& interval, int skip);
    void Fill(int selected);
    void UpdateCommands();

    AA::CRoutingDateIntervals intervals_;
    QTreeWidget* list_;
};

// One date interval: from the start of the first date to the end of the last.
class CDlgDateInterval : public QDialog {
    Q_OBJECT
public:
    CDlgDateInterval(QWidget* parent, const AA::CRoutingDateInterval& interval);
    AA::CRoutingDateInterval Result() const;

    QDateEdit* FromEdit() const { return from_; }
    QDateEdit* ToEdit() const { return to_; }

private:
    QDateEdit* from_;
    QDateEdit* to_;
    bool annual_;
};

class CDlgCallType : public QDialog {
    Q_OBJECT
public:
    CDlgCallType(QWidget* parent, std::uint32_t mask);
    std::uint32_t Result() const { return mask_; }
    QCheckBox* Box(std::uint32_t bit) const;
    QPushButton* OkButton() const { return ok_; }

private:
    std::uint32_t mask_;
    std::vector<std::pair<std::uint32_t, QCheckBox*>> boxes_;
    QPushButton* ok_;
};

// A local date as the stored time: the day of week filled in, the time of day given.
AA::CSystemTime ToSystemTime(const QDate& date, int hour, int minute, int second, int milliseconds);
QDate ToDate(const AA::CSystemTime& time);

} // namespace KELvo::FlowStep
