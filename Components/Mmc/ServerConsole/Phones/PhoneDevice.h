// A SIP phone account as the console keeps it: a provisioned device whose lines are also the
// media server's phone records and, for the lines that belong to no user, SIP terminals of the
// toolkit. Load follows each line's user to the user's current number; Save checks the whole
// account before it writes any of it; Delete takes the records and terminals with the device.
// What lies outside (the user locator, the realm, the toolkit's terminals, the media service's
// reload) comes through PhoneAccountServices, so that no user interface is needed here.
#pragma once
#include "Components/Mmc/ServerConsole/Phones/PhoneAccount.h"
#include "Components/PhoneConfiguration/Provisioning/ProvDevice.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

class PhoneAccountServices {
public:
    virtual ~PhoneAccountServices() = default;
    // The dialable address of the user whose display name is exactly the name; nullopt when
    // there is none or the locator cannot be asked.
    virtual std::optional<std::string> UserAddress(const std::string& displayName) = 0;
    virtual std::string Realm() = 0;
    // Asks the media service to read its configuration again; false when it could not be.
    virtual bool ReloadMediaServer() = 0;
    // The toolkit's terminals of free lines, added and removed (by address) in one commit
    // each; a terminal that cannot be added or found is left out.
    virtual void AddTerminals(const std::vector<PhoneLineTerminal>& terminals) = 0;
    virtual void RemoveTerminals(const std::vector<std::string>& addresses) = 0;
};

// Why the last Save did not complete; the account is then unchanged everywhere.
enum class PhoneApplyFailure {
    None,
    Invalid,        // a value of the model failed its check (an extension or MAC in use, ...)
    UnknownUser,    // a line names a user the locator does not know
    BadExtension,   // a line's extension is not a destination pattern
    MediaServer,    // the media server's records could not be written
    Device,         // the device record or its files could not be written
};

// Has the media service read its configuration again: through the media-server console's
// apply entry when the provisioning object has bound one, else by the service's own reload
// request. True when the entry answered success, or when the request was sent.
bool ReloadPhoneMediaServer();

class SipPhoneAccount : public CProvDevice {
public:
    explicit SipPhoneAccount(PhoneAccountServices& services) : m_services(services) {}

    bool Load() override;
    bool Save() override;
    bool Delete() override;
    bool ValidateUserName(IProvActionEdit& edit, int line) override;

    // {number_lines} as a number, at most the model's lines; all of them without it.
    int ActiveLineCount() const;
    // The active lines' values, up to the first line that lacks one of extension, name and
    // password.
    std::vector<PhoneAccountLine> AccountLines() const;
    // Takes the user's number into line N: its extension, and, when empty, a new password
    // and the number as the authentication name. An empty name frees the line. False when
    // no user has the name.
    bool FillLineFromUser(const std::string& displayName, int line);

    PhoneApplyFailure LastFailure() const { return m_failure; }
    int FailedLine() const { return m_failedLine; }
    const std::vector<std::string>& FreeLineExtensions() const { return m_freeExtensions; }

private:
    bool Fail(PhoneApplyFailure failure, int line = 0);
    std::optional<std::string> Mac() const;
    std::string Text(const std::string& id) const;

    PhoneAccountServices& m_services;
    std::vector<std::string> m_freeExtensions;
    PhoneApplyFailure m_failure = PhoneApplyFailure::None;
    int m_failedLine = 0;
};

} // namespace KELvo::ServerConsole
