// "Select phone": every terminal of the configuration in a resizable list (its number, the
// users registered on it joined with ";", its workstations), kept sorted by number. OK is
// enabled while a row is selected; OK or a double click chooses that row's number and keeps
// the window's placement for the next time (the current user's ChooseTerminalDlg, read
// back unless it is not a placement the window can take).
#pragma once
#include "Components/Mmc/ConsoleUi/AnchorLayout.h"
#include "Components/Mmc/ServerConsole/Users/Roaming.h"

#include <QDialog>

#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace KELvo::ServerConsole {

class CChoosePhoneDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 459;
    static constexpr int kListId = 287;
    static constexpr int kGripId = 2328;
    // The value under the current user's MainSnapIn key that keeps the placement.
    static constexpr const char* kPlacementValue = "ChooseTerminalDlg";

    explicit CChoosePhoneDialog(const std::vector<PhoneRow>& rows, QWidget* parent = nullptr);
    // The number of the row chosen; empty when none was.
    const std::u16string& Chosen() const { return chosen_; }
    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QTreeWidget* list_;
    QPushButton* ok_;
    ConsoleUi::CAnchorLayout layout_;
    bool placed_ = false;
    std::u16string chosen_;
};

} // namespace KELvo::ServerConsole
