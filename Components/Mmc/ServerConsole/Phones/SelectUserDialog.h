// The Select User dialog: the located users who have a phone number, less the numbers that
// phones already use, sorted by either column; OK or a double click takes the chosen user.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/Mmc/ServerConsole/Phones/ParamGridAccessors.h"
#include "Platform/Com/ComPtr.h"

#include <QDialog>

#include <string>
#include <vector>

class QTreeWidgetItem;

namespace KELvo::ConsoleUi {
class CListCtrlFlatSorted;
}

namespace KELvo::ServerConsole {

class CSelectUserDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 252;
    static constexpr int kListId = 223;

    // leaveOut: the addresses that get no row (compared exactly).
    CSelectUserDialog(ILocationManager* locator, std::vector<std::u16string> leaveOut, QWidget* parent = nullptr);
    ConsoleUi::CListCtrlFlatSorted* Rows() const { return list_; }
    // The chosen user's display name; valid after the dialog ended with Accepted.
    const std::u16string& Chosen() const { return chosen_; }

protected:
    // F1: the dialog's help topic.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fill();
    // The user of the row, fetched again by his place in the enumeration; no row ends the
    // dialog with 0.
    void Choose(QTreeWidgetItem* row);

    Platform::ComPtr<ILocationManager> locator_;
    Platform::ComPtr<IEnumLmUser> users_;
    std::vector<std::u16string> leaveOut_;
    ConsoleUi::CListCtrlFlatSorted* list_;
    std::u16string chosen_;
};

// The addresses to leave out: the extensions the stored phones use, then those of the
// filter (the lines of the phone being edited).
std::vector<std::u16string> UsedPhoneAddresses(const std::vector<std::u16string>& filter);

// Runs the dialog over the active window with the used addresses and the filter left out.
// True with the grid row `result` set to the user's display name when one was chosen.
bool SelectUserDialog(ILocationManager* locator, IGridActionParam& result, const std::vector<std::u16string>& filter = {});

} // namespace KELvo::ServerConsole
