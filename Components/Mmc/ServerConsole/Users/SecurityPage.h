// The access-control page of a user's line (and of translators): the accounts allowed or
// denied the one right, Add through the account chooser, Remove, and the switch that takes
// the rights from above on nested objects (the list is locked while it is on). Several
// objects whose texts differ show a notice when the page is first shown and keep their texts
// unless the page is changed. The store goes into every object in one edit transaction and
// changes none when one refuses. GUI thread only.
#pragma once
#include "Components/Mmc/ServerConsole/PageHelpers.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/Security/SecurityPageModel.h"
#include "Platform/Com/ComPtr.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace KELvo::ServerConsole {

// The accounts the operator chose to add (their names as string ACLs name them), or
// nothing when the choice was cancelled.
using AccountPicker = std::function<std::optional<std::vector<std::u16string>>(QWidget* owner)>;

class CSecurityPage final : public CSnapinPageBase {
    Q_OBJECT
public:
    static constexpr int kListId = 1000, kAddId = 1001, kRemoveId = 1002, kRightsId = 1004, kInheritId = 1007;

    // rightText: the string id naming the one right ("Allow calls to this user" for lines).
    CSecurityPage(CSecurityPageModel model, std::unique_ptr<ISecurityTargets> targets, unsigned rightText,
                  AccountPicker picker, QWidget* parent = nullptr);
    ~CSecurityPage() override;

    const CSecurityPageModel& Model() const { return model_; }
    // An error of the store is shown; the page stays modified.
    bool SaveChanges() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Fill(std::optional<std::size_t> select);
    void FollowSelection();
    std::optional<std::size_t> Selected() const;
    void Changed();

    CSecurityPageModel model_;
    std::unique_ptr<ISecurityTargets> targets_;
    AccountPicker picker_;
    QTreeWidget* list_;
    QPushButton* add_;
    QPushButton* remove_;
    QLabel* right_;
    QRadioButton* allow_;
    QRadioButton* deny_;
    QCheckBox* inherit_;
    QButtonGroup* choice_;
    bool noticeShown_ = false;
};

// The page of the users' personal-attendant lines (those of the users that have one), or
// none when no user has such a line. Raises a ComError for a failing read.
CSecurityPage* MakeUsersSecurityPage(const std::vector<Platform::ComPtr<ICtkUser>>& users);

} // namespace KELvo::ServerConsole
