// Choosing the directory mode: standalone (local accounts only) or with the directory
// domain, and the account the server reaches the domain with. The rules live here, in the
// dialog's controller; a front end (a window, the command line, a test) shows its state
// and passes the administrator's actions on. Nothing is written unless the administrator
// confirms and, for the domain, the account has just been tested; the password goes only
// into the directory's private data, never into a log, an event or an error text.
//
//   domain role           standalone   domain   account required
//   0 not in a domain     yes          no       no
//   1 domain member       yes          yes      yes
//   2 domain controller   no           yes      no (the process's own identity)
#pragma once
#include "Components/AccountBook/Client/UserChooser.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::AccountBook {

// What the set-up helper says about the computer.
class ISystemInfo {
public:
    virtual ~ISystemInfo() = default;
    // 0 not in a domain, 1 a domain member, 2 a domain controller. Raises on failure.
    virtual std::uint32_t DomainRole() = 0;
};
// The machine's facts ("DomainRole", else from the DNS domain).
std::shared_ptr<ISystemInfo> MachineSystemInfo();

// The texts the dialog shows (the module's strings 1 to 6).
enum SetupString : std::uint32_t {
    kStringError = 1,
    kStringSuccess = 2,
    kStringBadCredentials = 3,
    kStringConnected = 4,
    kStringAccountRequired = 5,
    kStringInvalidMode = 6,
};
// The string in the module's language; line breaks as "\n".
std::u16string SetupText(SetupString id);

enum class MessageIcon { Error, Information };

// Tests an account: a bind, then the root DSE, the default naming context and the users
// container read through it. An empty name means the process's own identity.
using CredentialTester = std::function<bool(const std::u16string& user, const std::u16string& password)>;
// The real test, against the computer's domain.
bool TestDirectoryCredentials(const std::u16string& user, const std::u16string& password);

class CDirectoryModeDialog;

// A front end of the dialog.
class IDirectoryModeFrontEnd {
public:
    virtual ~IDirectoryModeFrontEnd() = default;
    // Runs the dialog: shows it and passes the administrator's actions to the controller
    // until it closes. True when it closed with OK (CDirectoryModeDialog::Ok said so).
    virtual bool Run(CDirectoryModeDialog& dialog) = 0;
    virtual void ShowMessage(MessageIcon icon, std::u16string_view caption, std::u16string_view text) = 0;
    // The chooser Browse offers the directory's users through; null: Browse does nothing.
    virtual AccountBookClient::IUserChooser* Chooser() { return nullptr; }
};

class CDirectoryModeDialog {
public:
    CDirectoryModeDialog(std::uint32_t domainRole, DirectoryMode mode, std::u16string userName,
                         IDirectoryModeFrontEnd& frontEnd, CredentialTester tester);
    ~CDirectoryModeDialog();

    bool StandaloneAllowed() const { return m_standaloneAllowed; }
    bool DirectoryAllowed() const { return m_directoryAllowed; }
    bool AccountRequired() const { return m_accountRequired; }
    bool StandaloneChecked() const { return m_standaloneChecked; }
    bool DirectoryChecked() const { return m_directoryChecked; }
    // The user name, Browse, the password and Test.
    bool AccountControlsEnabled() const { return m_directoryChecked && m_directoryAllowed; }

    const std::u16string& UserName() const { return m_userName; }
    void SetUserName(std::u16string_view name) { m_userName = name; }
    void SetPassword(std::u16string_view password);

    // A click on a radio button: it is checked, the other one cleared.
    void ClickStandalone();
    void ClickDirectory();
    // Offers the directory's users; the chosen one's account name replaces the user name
    // and the password is cleared. A failure changes nothing.
    void Browse();
    // Tests the account and says how it went.
    void Test();
    // True when the dialog closes with OK; otherwise a message said why not.
    bool Ok();

    // After OK: the mode (1 or 3), the account (empty for none) and its password.
    DirectoryMode ChosenMode() const { return m_chosenMode; }
    const std::u16string& ChosenUserName() const { return m_chosenUser; }
    const std::u16string& ChosenPassword() const { return m_chosenPassword; }

private:
    void Show(MessageIcon icon, SetupString caption, SetupString text);
    // The account test of Test and OK; shows string 5 and answers nothing when a required
    // account is missing.
    std::optional<bool> TestAccount();

    IDirectoryModeFrontEnd& m_frontEnd;
    CredentialTester m_tester;
    bool m_standaloneAllowed = false;
    bool m_directoryAllowed = false;
    bool m_accountRequired = false;
    bool m_standaloneChecked = false;
    bool m_directoryChecked = false;
    std::u16string m_userName;
    std::u16string m_password;
    DirectoryMode m_chosenMode = kModeUnknown;
    std::u16string m_chosenUser;
    std::u16string m_chosenPassword;
};

// The whole choice: reads "DirectoryMode" and "ADUserName", asks the computer's domain
// role, runs the dialog, and after OK writes "DirectoryMode" ("AD" or "Standalone"),
// "ADUserName" (empty for none) and then the password as the directory's private data
// (empty for none). S_OK after OK, S_FALSE after a cancel (nothing written), or the
// HRESULT of a failure (ComError raised). *chosen (when given) receives the mode chosen.
Platform::HRESULT SelectDirectoryMode(IDirectoryModeFrontEnd& frontEnd, ISystemInfo& systemInfo,
                                      const CredentialTester& tester, DirectoryMode* chosen = nullptr);

} // namespace KELvo::AccountBook
