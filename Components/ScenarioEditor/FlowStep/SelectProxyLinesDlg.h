// The group hunter's choice of the proxy lines to add to its users.
#pragma once
#include "Components/ScenarioEditor/FlowStep/GroupDirectory.h"

#include <QDialog>
#include <QIcon>

#include <vector>

class QPushButton;

namespace KELvo::ConsoleUi {
class CListCtrlFlatSorted;
}

namespace KELvo::FlowStep {

using Platform::Bstr;

// The choice of proxy lines to add: every line not yet in the group, with its user.
class CSelectProxyLinesDlg : public QDialog {
    Q_OBJECT
public:
    CSelectProxyLinesDlg(QWidget* parent, IGroupDirectory& directory, const std::vector<Bstr>& taken);

    // The lines offered, and the ones chosen (in list order) once accepted.
    const std::vector<CGroupLine>& Offered() const { return offered_; }
    std::vector<CGroupLine> Chosen() const;
    ConsoleUi::CListCtrlFlatSorted* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }
    void SelectAll();

    static constexpr int kDialogId = 226;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<CGroupLine> offered_;
    ConsoleUi::CListCtrlFlatSorted* list_;
    QPushButton* ok_;
};

// The icon of a user's row.
QIcon UserIcon(QWidget* w);

// The text of a toolkit failure: its own words for a prohibited commit, else the error
// information's description, else the system's text for the code.
QString ToolkitFailureText(Platform::HRESULT hr);

} // namespace KELvo::FlowStep
