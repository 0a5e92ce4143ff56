// The snap-in's parameter grid: the console library's grid of grouped parameters, whose rows
// can also be at their default. With the show-defaults option a third column, "Default",
// shows "<default>" for a row at its default and switches it in place; the Value column
// shows what the accessor reports then. Read-only rows are grey and get no editor. The
// editors are those of ParamGridEditors.h; Tab and Shift+Tab go on to the next or previous
// editable row, wrapping at the ends.
//
// Rows: a parameter row's RowParam is its entry index; a group row's is -1.
#pragma once
#include "Components/Mmc/ConsoleUi/ListCtrlFlatSortedPersistable.h"
#include "Components/Mmc/ServerConsole/Phones/ParamGridAccessors.h"

#include <QPointer>

#include <vector>

namespace KELvo::ServerConsole {

class CListCtrlGroupValuesEx : public ConsoleUi::CListCtrlFlatSortedPersistable {
    Q_OBJECT
public:
    static constexpr int kControlId = 5002;
    static constexpr int kButtonWidth = 19;
    enum Column { kName = 0, kValue = 1, kDefault = 2 };

    // The source stays the caller's and outlives the grid.
    CListCtrlGroupValuesEx(IParamGridSource* source, bool showDefaults, QWidget* parent = nullptr);
    ~CListCtrlGroupValuesEx() override;

    bool ShowsDefaults() const { return showDefaults_; }
    const std::vector<GridEntry>& Entries() const { return entries_; }
    // Asks the source again for every row: its parameters, each group under a group row.
    void Fill();
    // The value and default texts of every row, read from the proxies.
    void RefreshValues();
    // Each row passes its mark, its value is checked and written; the first refused value
    // stops it, and false keeps the holder open.
    bool Commit();
    // Opens the editor of the cell (column 1 the value's, 2 the default list); nothing for a
    // group or read-only row.
    void Edit(int row, int column);
    std::u16string Description(int row) const;
    int RowParam(int row) const;
    bool IsReadOnlyRow(int row) const;
    void Toggle(int row);
    QWidget* OpenEditor() const { return editor_; }
    // Name 50 %, Value 25 %, Default 20 % of the width.
    void SetColumnShares();

signals:
    // An editor ended (passed on after the grid's own handling; a choice in a list is not).
    void EditorFinished(quint32 value);
    void RowSelected(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void AddParamRow(int index, int at);
    void CloseEditor();
    void OnEditorFinished(QObject* editor, quint32 value);
    bool Editable(int row) const;
    void ShowRow(int row);

    IParamGridSource* source_;
    bool showDefaults_;
    std::vector<GridEntry> entries_;
    QPointer<QWidget> editor_;
};

} // namespace KELvo::ServerConsole
