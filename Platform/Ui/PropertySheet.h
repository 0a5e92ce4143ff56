// The property sheet that stands in for the console's: pages as tabs, OK, Cancel, Apply and
// Help. A page tells the sheet when it has changes (which enables Apply) and when it has none;
// the sheet asks the page it leaves whether it may be left, applies every page on OK or Apply
// and stays open on a page whose apply refuses; a page can close it as if cancelled.
// F1 asks the active page for help on the control that has the focus, Help for the page.
#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

namespace Platform::Ui {

class CPropertySheet;

class CPropertyPage : public QWidget {
    Q_OBJECT
public:
    explicit CPropertyPage(QWidget* parent = nullptr) : QWidget(parent) {}

    // The sheet showing the page; null before it is added and after the sheet is gone.
    CPropertySheet* Sheet() const;
    // Marks the page changed or unchanged and tells the sheet.
    void SetModified(bool modified);
    bool IsModified() const { return modified_; }

    // The sheet's questions to the page (the defaults accept).
    // Writes the page's values; false keeps the sheet open on this page.
    virtual bool OnApply() { return true; }
    // Whether the page may be left (another tab, OK).
    virtual bool OnKillActive() { return true; }
    virtual void OnSetActive() {}
    // The sheet is cancelled.
    virtual void OnReset() {}
    // Help: control is the widget that had the focus for F1, null for the Help button.
    virtual void OnHelp(QWidget* control) { (void)control; }
    // Whether the page is the one its sheet's pages look for under kind (a wizard's pages
    // find each other so).
    virtual bool AnswersSibling(int kind) const { (void)kind; return false; }

private:
    bool modified_ = false;
};

class CPropertySheet : public QDialog {
    Q_OBJECT
public:
    explicit CPropertySheet(const QString& title, QWidget* parent = nullptr);
    ~CPropertySheet() override;

    // Adds a page as the last tab (the page's window title is the tab text); the sheet owns it.
    void AddPage(CPropertyPage* page);
    // Removes and deletes a page.
    void RemovePage(CPropertyPage* page);
    int PageCount() const;
    CPropertyPage* Page(int index) const;
    CPropertyPage* ActivePage() const;
    // Moves to the page at index when the active page may be left.
    bool SetActivePage(int index);
    // Whether a page has changes not applied.
    bool IsChanged(CPropertyPage* page) const;

    // What the buttons do: Apply applies every page and stays open; OK applies and closes.
    // Each returns false when a page kept the sheet open.
    bool Apply();
    bool Ok();
    void Cancel();
    void Help();
    // Closes the sheet as if cancelled, once control returns to the event loop: the caller
    // may be the page or the object the sheet is about to lose.
    void CloseAsCancelled();

    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* ApplyButton() const { return apply_; }
    QPushButton* HelpButton() const { return help_; }
    QTabWidget* Tabs() const { return tabs_; }

    // Called by a page.
    void PageModified(CPropertyPage* page, bool modified);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    bool ApplyPages();
    void OnTabChanged(int index);

    QTabWidget* tabs_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* apply_;
    QPushButton* help_;
    std::vector<QPointer<CPropertyPage>> changed_;
    int current_ = -1;
    bool switching_ = false;
    bool closing_ = false;
};

} // namespace Platform::Ui
