// The SIP phone wizard's model: its data, the lists it offers, the page checks, the summary
// and the finish sequence that makes the phone account.
//
// A phone is a user's (its number the user's extension) or a roaming one (a number of its
// own and the workstations whose user takes it). Finish
//   1. takes the pages into the data (the authentication name is the number; a phone of
//      the model "unknown_model" has no MAC);
//   2. draws the registration id, a new GUID's 32 hex digits;
//   3. for a roaming phone adds the terminal "terminal_w_<number>" with its aliases;
//   4. writes the "sip_phones" record under the registration id, in one write scope, with
//      the account's H(A1) in the server's realm;
//   5. has the media server read its configuration again (the media-server console's
//      apply entry when the provisioning library holds one, else the reload signal);
//   6. makes the provisioning device record, except for "unknown_model", which has none.
// A step's failure ends the sequence with false and no message; what the steps before did
// stays, and Finish runs the whole sequence again with the same password.
//
// The password is six hex digits drawn once per wizard, and lies in the phone's
// configuration file, which the TFTP server hands to whoever asks for the MAC's file.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/EventLog/MessageTable.h"

#include <map>
#include <string>
#include <vector>

namespace KELvo::FirstRun {

inline constexpr char16_t kUnknownModel[] = u"unknown_model";

struct PhoneData {
    bool roaming = false;
    std::u16string userName;
    std::u16string phoneNumber;
    std::u16string aliases;  // joined by ";"
    std::u16string mac;
    std::u16string modelId = kUnknownModel;
    std::u16string authName;
    std::u16string password;
};

// A user the users page offers: display name and extension.
struct PhoneUser {
    std::u16string name;
    std::u16string number;
    friend bool operator==(const PhoneUser&, const PhoneUser&) = default;
};

// The machine the wizard works on. Failures are raised as ComError unless said otherwise.
class IPhoneServices {
public:
    virtual ~IPhoneServices() = default;
    // The configuration's users, each with its dialable address; raises at the first
    // failure, after handing over the users read before it through `users`.
    virtual void ListUsers(std::vector<PhoneUser>& users) = 0;
    // The provisioning library's lists: every extension of a device record, the MACs of
    // configured devices, the enabled models (display name to id), and the MACs of devices
    // that asked for a file of the model and have none yet. None of these raises.
    virtual std::vector<std::u16string> ProvisionedExtensions() = 0;
    virtual std::vector<std::u16string> ConfiguredMacs() = 0;
    virtual std::map<std::u16string, std::u16string> ModelNames() = 0;
    virtual std::vector<std::u16string> DetectedMacs(const std::u16string& modelId) = 0;
    // Six random hex digits, and a new GUID's 32.
    virtual std::u16string NewPassword() = 0;
    virtual std::string NewRegistrationId() = 0;
    // The directory's mode (3 for the domain's directory), the computer's DNS domain and
    // its NetBIOS name.
    virtual int DirectoryMode() = 0;
    virtual std::u16string DnsDomain() = 0;
    virtual std::u16string NetBiosName() = 0;
    // Adds the terminal and commits.
    virtual void AddTerminal(const std::u16string& type, const std::u16string& address, const std::u16string& displayName,
                             const std::u16string& aliases, const std::u16string& pinHash) = 0;
    // The media-server console's apply entry: false when the provisioning library holds
    // none; else its result in `result`.
    virtual bool Apply(Platform::HRESULT& result) = 0;
    virtual void SendReload() = 0;
    // The device record; 0 on success.
    virtual Platform::HRESULT CreateDeviceRecord(const std::u16string& mac, const std::u16string& number,
                                                 const std::u16string& modelId, const std::u16string& authName,
                                                 const std::u16string& password, bool roaming,
                                                 const std::u16string& userOrAliases,
                                                 const std::string& registrationId) = 0;
};

// The users the phone may be given: those with a number that no device record has, in the
// order read. A failing list keeps what was read before.
std::vector<PhoneUser> ListableUsers(IPhoneServices& services, const std::vector<std::u16string>& provisioned);

// The page checks: the message that keeps the page, or 0.
unsigned CheckRoamingNumber(const std::u16string& number, const std::vector<std::u16string>& provisioned);
unsigned CheckPhoneParams(const std::u16string& mac, const std::u16string& modelId,
                          const std::vector<std::u16string>& configured);
// The alias dialog's text trimmed of white space at both ends; OK only for a text that is
// then not empty and holds no ";".
std::u16string TrimAlias(const std::u16string& text);
bool AcceptsAlias(const std::u16string& text);
std::u16string JoinAliases(const std::vector<std::u16string>& aliases);

// The finish page's text; the model shows by its display name (its id when the map has
// none).
std::u16string PhoneSummary(const PhoneData& data, const std::map<std::u16string, std::u16string>& models,
                            Platform::EventLog::LANGID language = 0);

// The realm of the server's accounts: the DNS domain in the domain directory's mode, else
// the NetBIOS name (a failing mode counts as 0).
std::u16string PhoneRealm(IPhoneServices& services);

// The finish sequence over data whose pages were taken in (step 1 is the wizard's).
class CCreatePhoneAccount {
public:
    explicit CCreatePhoneAccount(IPhoneServices& services) : m_services(services) {}
    bool Finish(PhoneData& data);
    // The last record written, for the tests.
    const std::string& RegistrationId() const { return m_registrationId; }

private:
    bool WritePhoneRecord(const PhoneData& data);

    IPhoneServices& m_services;
    std::string m_registrationId;
};

// The step-1 rule the wizard applies after taking the pages in.
void CompletePhoneData(PhoneData& data);

} // namespace KELvo::FirstRun
