// The Roaming page of one user: whether the user may take calls on the phone of any
// workplace, the phone assigned now (chosen in "Select phone"), and what happens to calls
// while none is. GUI thread only.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/PageHelpers.h"
#include "Platform/Com/ComPtr.h"

class QCheckBox;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace KELvo::ServerConsole {

class CUserGeneralPage;

class CUserRoamingPage final : public CSnapinPageBase {
    Q_OBJECT
public:
    static constexpr int kDialogId = 246;
    static constexpr int kEnableId = 346, kListId = 287, kAssignId = 260, kRemoveId = 261, kUnavailableId = 347,
                         kForwardedId = 348;

    // general: the page whose extensions the forwarded button names.
    CUserRoamingPage(Platform::ComPtr<ICtkUser> user, CUserGeneralPage* general, QWidget* parent = nullptr);
    // Reads the user's type and phone; a failure is shown and the sheet closes.
    void Initialise();
    // Request 0, the save, then request 1. Shift held: nothing is stored.
    bool SaveChanges() override;

private:
    void ShowPhone();
    void FollowBoxes();
    void Assign();
    void Remove();

    Platform::ComPtr<ICtkUser> user_;
    Platform::ComPtr<ICtkConnection> connection_;
    Platform::ComPtr<ICtkTerminal> terminal_;
    CUserGeneralPage* general_;
    QCheckBox* enable_;
    QTreeWidget* list_;
    QPushButton* assign_;
    QPushButton* remove_;
    QRadioButton* unavailable_;
    QRadioButton* forwarded_;
    int type_ = 1;
    bool initialised_ = false;
};

} // namespace KELvo::ServerConsole
