// The modeless window that lists the validation errors of every scenario, each entry with
// the scope item of the node that reported it: clicking an entry selects that node in the
// console. The window goes on Enter, Escape or Alt+F4; the object stays and makes it anew.
#pragma once
#include "Components/ScenarioEditor/Snapin/EditorNode.h"

#include <QDialog>
#include <QPointer>

class QListWidget;

namespace KELvo::ScenarioEditor {

inline constexpr int IDD_ERROR_LOOKUP = 239;

class CErrorLookupWindow;

class CErrorLookupDlg {
public:
    // owner: the node whose console selects the entries' nodes (not owned).
    explicit CErrorLookupDlg(CEditorNode* owner) : owner_(owner) {}
    ~CErrorLookupDlg();
    CErrorLookupDlg(const CErrorLookupDlg&) = delete;
    CErrorLookupDlg& operator=(const CErrorLookupDlg&) = delete;

    bool HasWindow() const { return !window_.isNull(); }
    // Makes and shows the window over parent, centred on it.
    void Create(QWidget* parent);
    // Empties the list (nothing without a window).
    void Clear();
    // An entry in the list's order of texts (nothing without a window).
    void AddEntry(const QString& text, HSCOPEITEM item);
    QDialog* Window() const;
    QListWidget* List() const;

private:
    friend class CErrorLookupWindow;
    void Select(HSCOPEITEM item);

    CEditorNode* owner_;
    QPointer<CErrorLookupWindow> window_;
};

class CErrorLookupWindow : public QDialog {
    Q_OBJECT
public:
    CErrorLookupWindow(CErrorLookupDlg* owner, QWidget* parent);
    QListWidget* List() const { return list_; }

protected:
    void done(int result) override;
    bool event(QEvent* event) override;

private:
    CErrorLookupDlg* owner_;
    QListWidget* list_;
};

} // namespace KELvo::ScenarioEditor
