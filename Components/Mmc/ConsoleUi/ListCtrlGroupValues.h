// The parameter grid: a collection's parameters as rows of name and value, those of nested
// collections under group rows that collapse and expand, each value edited in place by the
// editor of its kind (InPlaceEditors.h). Values shown are the proxies' kept ones; Commit
// pushes back what the record no longer holds.
//
// Rows: a parameter row's RowParam is its entry index; a group row's is -1, and its image is
// 1 while expanded and 0 while collapsed (parameter rows show image 2).
#pragma once
#include "Components/Mmc/ConsoleUi/ListCtrlFlatSortedPersistable.h"
#include "Components/Mmc/ConsoleUi/ParamEntries.h"

#include <QPixmap>
#include <QPointer>

#include <memory>
#include <vector>

namespace KELvo::ConsoleUi {

class CListCtrlGroupValues : public CListCtrlFlatSortedPersistable {
    Q_OBJECT
public:
    using proxy_int_param_accessor = KELvo::ConsoleUi::proxy_int_param_accessor;
    using proxy_string_param_accessor = KELvo::ConsoleUi::proxy_string_param_accessor;
    using proxy_enum_param_accessor = KELvo::ConsoleUi::proxy_enum_param_accessor;
    using proxy_multistring_param_accessor = KELvo::ConsoleUi::proxy_multistring_param_accessor;
    using proxy_password_param_accessor = KELvo::ConsoleUi::proxy_password_param_accessor;
    using param_code_callback = KELvo::ConsoleUi::param_code_callback;

    static constexpr int kRowHeight = 20;
    enum RowImage { kCollapsed = 0, kExpanded = 1, kParameter = 2 };

    // Enumerates the collection (owned from now on) into the entries.
    explicit CListCtrlGroupValues(std::unique_ptr<collection_param_accessor> collection, QWidget* parent = nullptr);
    ~CListCtrlGroupValues() override;

    const std::vector<ParamEntry>& Entries() const { return entries_; }
    // Rebuilds every row: the top collection's parameters, then a group row (expanded) and
    // its parameters for each run of one group.
    void Fill();
    void RefreshValues();
    bool Commit();
    void Edit(int row, int column);
    std::u16string Description(int row) const;

    // The row's entry index, -1 for a group row.
    int RowParam(int row) const;
    int RowImageIndex(int row) const;
    bool IsReadOnlyRow(int row) const;
    void Toggle(int row);
    // The open in-place editor, null when none.
    QWidget* OpenEditor() const { return editor_; }
    // Columns at 60 % and 30 % of the width.
    void SetColumnShares();
    QPixmap RowImage(int image) const;

signals:
    // An editor ended (the value as InPlaceEditors.h lays it out), after the grid's own handling.
    void EditorFinished(quint32 value);
    // The current row changed.
    void RowSelected(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void AddParamRow(int index, int at);
    int AddGroupRow(std::size_t first);
    void Collapse(int row);
    void Expand(int row);
    void CloseEditor();
    void OnEditorFinished(QObject* editor, quint32 value);
    bool Editable(int row) const;

    std::unique_ptr<collection_param_accessor> collection_;
    std::vector<ParamEntry> entries_;
    std::vector<QPixmap> images_;
    QPointer<QWidget> editor_;
};

} // namespace KELvo::ConsoleUi
