// A phone account's lines as the media server's registrar knows them: the digest of each
// line's credentials, the realm it is computed in, the key of each line's record, the record
// the console writes, the plan of one apply (every line checked before any is written) and
// the SIP terminals of the lines that belong to no user. No user interface here.
#pragma once
#include "Components/MediaServer/msc/sip_phone.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::ServerConsole {

// H(A1) of Digest authentication (algorithm MD5): the MD5 of user ":" realm ":" password as 32
// lower-case hexadecimal characters written to out, without a terminator. The name is taken
// as typed (UTF-8), as the registrar compares it.
void DigestHA1(std::string_view user, std::string_view realm, std::string_view password, char* out) noexcept;
std::string DigestHA1(std::string_view user, std::string_view realm, std::string_view password);

// The directory's mode in which accounts are the domain's (UD_DIRECTORY_MODE_AD).
inline constexpr int kPhoneDirectoryModeAd = 3;

// The realm of the phones' accounts. In the domain mode the directory's DNS domain: its
// "DnsDomainName" setting, else the host's full name after its first dot (empty when it has
// none); in the other modes the directory's computer name.
std::string PhoneRealm(int directoryMode, std::string_view dnsDomainSetting, std::string_view hostFullName,
    std::string_view computerName);

// A new line password: 16 lower-case hexadecimal digits from the system's random source.
std::string NewPhonePassword();
// A new record key: 32 lower-case hexadecimal digits from the system's random source.
std::string NewPhoneRecordKey();

// One active line of an account as the model holds it.
struct PhoneAccountLine {
    int number = 1;                  // N of the line's parameters
    std::string extension;           // {extension.N}
    std::string authName;            // {auth_name.N}
    std::string password;            // {auth_password.N}
    bool changed = false;            // any of the three changed since the account was loaded
    std::string registrationId;      // {registration_id.N}
    std::string userName;            // {kelvo_user_name.N}; empty for a free line
    std::string workstations;        // {workstation_name.N}
};

// The key of a line's record: "<mac>-<extension>" when the model has a {mac} parameter,
// "hardphone-<extension>" for an account of one active line, the line's registration id when
// it has one, else newKey().
std::string PhoneLineRecordKey(const std::optional<std::string>& mac, std::size_t activeLines,
    const PhoneAccountLine& line, const std::function<std::string()>& newKey = NewPhoneRecordKey);

// The record the console writes for a line, whole from the defaults: a new registration
// state (no contact, call id, sequence or expiry) and authentication of both REGISTER and
// INVITE.
msc::sip_phone PhoneLineRecord(const std::string& key, const PhoneAccountLine& line, std::string_view realm);

// What one apply writes to the media server.
struct PhoneApplyPlan {
    struct Write {
        int line = 0;
        msc::sip_phone record;
    };
    std::vector<Write> writes;          // the lines whose record is (re)written
    std::vector<PhoneAccountLine> lines; // the lines with the registration ids to store back
    std::optional<int> badLine;         // the first line whose extension is not a pattern
};

// Plans the apply: every line's key, and a record for each line whose record is missing or
// whose extension, name or password changed. A line whose extension is not a destination
// pattern sets badLine; the plan is then not to be written.
PhoneApplyPlan PlanPhoneLines(const std::vector<PhoneAccountLine>& lines, const std::optional<std::string>& mac,
    std::string_view realm, const std::function<bool(const std::string&)>& recordExists,
    const std::function<std::string()>& newKey = NewPhoneRecordKey);

// Whether the phones' directory holds a record of that key.
bool PhoneRecordExists(const msc::reg_record& directory, const std::string& key);

// Writes the plan's records into the phones' directory in one transaction: a failure
// (msc_error) leaves none of them.
void WritePhoneLines(const PhoneApplyPlan& plan, const msc::reg_record& directory);

// Deletes the records the registration ids name, with everything below them; a missing one
// is skipped.
void RemovePhoneLines(const std::vector<PhoneAccountLine>& lines, const msc::reg_record& directory);

// The SIP terminal a free line is reached by.
struct PhoneLineTerminal {
    std::string address;      // the extension
    std::string displayName;  // "terminal_<extension>"
    std::string workstations; // the line's workstation aliases
};
// The terminals of the lines without a user; a line with a user is reached through the user.
std::vector<PhoneLineTerminal> PhoneLineTerminals(const std::vector<PhoneAccountLine>& lines);

} // namespace KELvo::ServerConsole
