// The General pages of the users' sheets: the page of one user (name, the account's
// description, extensions and voice mail; checked before it is left, saved in one edit
// transaction) and the summary page of several users, which only says so. GUI thread only.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/PageHelpers.h"
#include "Components/Mmc/ServerConsole/Users/UserGeneral.h"
#include "Platform/Com/ComPtr.h"

#include <vector>

class QCheckBox;
class QLineEdit;

namespace KELvo::ServerConsole {

class CUserGeneralPage final : public CSnapinPageBase {
    Q_OBJECT
public:
    static constexpr int kDialogId = 212;
    static constexpr int kNameId = 246, kDescriptionId = 268, kExtensionId = 201, kVoiceMailId = 300, kMailboxId = 258;

    explicit CUserGeneralPage(Platform::ComPtr<ICtkUser> user, QWidget* parent = nullptr);

    // Fills the fields; a failure is shown and the sheet closes.
    void Initialise();
    bool Initialised() const { return initialised_; }
    // The extensions as typed (the Roaming page reads them).
    std::u16string Extensions() const;

    bool OnKillActive() override { return ValidateInput(); }
    bool ValidateInput() override;
    // Request 0, the save, then request 1.
    bool SaveChanges() override;

private:
    UserGeneralValues Edited() const;
    void FollowVoiceMail();

    Platform::ComPtr<ICtkUser> user_;
    QLineEdit* name_;
    QLineEdit* description_;
    QLineEdit* extension_;
    QCheckBox* voiceMail_;
    QLineEdit* mailbox_;
    bool initialised_ = false;
    bool exchange_ = false;
};

// One user or several: a box whose users differ is three-state and starts indeterminate,
// and differing addresses show "*"; left so, they write nothing.
class CUserAdvancedPage final : public CSnapinPageBase {
    Q_OBJECT
public:
    static constexpr int kDialogId = 213;
    static constexpr int kInterveneId = 283, kForwardId = 284, kAddressId = 322, kNoNotificationId = 323;

    explicit CUserAdvancedPage(std::vector<Platform::ComPtr<ICtkUser>> users, QWidget* parent = nullptr);
    // Reads every user; a failure is shown and the page keeps what was set.
    void Initialise();
    bool SaveChanges() override;

private:
    void FollowForward();

    std::vector<Platform::ComPtr<ICtkUser>> users_;
    QCheckBox* intervene_;
    QCheckBox* forward_;
    QLineEdit* address_;
    QCheckBox* noNotification_;
    bool initialised_ = false;
};

class CUsersGeneralPage final : public CSnapinPageBase {
    Q_OBJECT
public:
    static constexpr int kDialogId = 349;
    explicit CUsersGeneralPage(QWidget* parent = nullptr);
};

} // namespace KELvo::ServerConsole
