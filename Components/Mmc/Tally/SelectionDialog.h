// The selection dialog of the filter pages' Add buttons: a filtered, sortable list of the
// items to choose from and a name box in which chosen names stand as whole, underlined
// runs between typed text. OK checks every name first: a typed name that resolves to
// nothing never leaves the dialog.
#pragma once
#include "Components/Mmc/Tally/SelectionNames.h"

#include <QDialog>
#include <QIcon>
#include <QTextCharFormat>
#include <QTimer>

class QLineEdit;
class QPushButton;
class QTextEdit;
class QTreeWidget;

namespace KELvo::Tally {

class CSelectionDialog final : public QDialog {
    Q_OBJECT
public:
    // The dialog is never made smaller than this.
    static constexpr int kMinWidth = 563, kMinHeight = 440;
    static constexpr int kFilterWidth = 50;
    static constexpr int kFilterDelayMs = 300;

    CSelectionDialog(const ItemList& source, QIcon rowImage, QWidget* parent);

    // Before the dialog is shown; a share outside (0, 1] keeps the one before.
    void SetCaptions(const QString& title, const QString& firstHeader, const QString& secondHeader, double firstShare,
                     bool patternsAllowed);
    // The chosen items: after OK, those the name box shows.
    const ItemList& Chosen() const { return choice_.Chosen(); }

    // What the buttons run.
    void AppendName(const std::u16string& name);
    bool CheckNames(bool quiet);
    void AddSelectedRows();
    void AddPattern();
    void accept() override;

    // The filter box's timer, and what its firing does (tests fire it instead of waiting).
    QTimer& FilterTimer() { return filterTimer_; }
    void ApplyFilter();
    // The name box as runs of resolved and typed text.
    std::vector<NameRun> Runs() const;
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return ascending_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Refill();
    void SortBy(int column);
    void UpdateButtons();
    bool ResolvedAt(int position) const;
    int NameStart(int position) const;
    int NameEnd(int position) const;
    bool NameBoxKey(QKeyEvent* key);
    void SnapSelection();

    CNameChoice choice_;
    const ItemList& source_;
    QIcon rowImage_;
    QString firstHeader_, secondHeader_;
    double share_ = 0.8;
    QString filter_;
    int sortColumn_ = 0;
    bool ascending_ = true;
    QTimer filterTimer_;
    QLineEdit* filterBox_;
    QTreeWidget* list_;
    QPushButton* add_;
    QPushButton* addPattern_;
    QTextEdit* names_;
    QPushButton* checkNames_;
    QPushButton* ok_;
    QTextCharFormat plain_, resolved_;
};

} // namespace KELvo::Tally
