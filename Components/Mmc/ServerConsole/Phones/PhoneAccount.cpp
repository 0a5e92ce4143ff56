/*
 * Turns the lines of a phone account into registrar records, in two stages. PlanPhoneLines works
 * in memory, reaching the store only through the callbacks it is given, and yields the records and
 * the lines with their registration ids. WritePhoneLines then stores that plan as a whole. The key
 * chosen for a line links the stages: it decides whether a record already exists, names the new
 * one and is kept as the line's registration id, by which RemovePhoneLines later finds it.
 */
#include "Components/Mmc/ServerConsole/Phones/PhoneAccount.h"

#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/store.h"
#include "Components/MediaServer/utils/digest.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace KELvo::ServerConsole {

namespace {

// Returns two hexadecimal digits per byte, so 8 bytes give 16 characters. The argument must not
// exceed 32, the size of the buffer.
std::string RandomHex(std::size_t bytes)
{
    std::uint8_t buffer[32];
    std::size_t got = 0;
    while (got < bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from what it already has.
        const ssize_t n = ::getrandom(buffer + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the system's random source is unavailable");
        }
        got += static_cast<std::size_t>(n);
    }
    std::string text(bytes * 2, '\0');
    digest::to_hex(buffer, bytes, text.data());
    return text;
}

} // namespace

// Feeding the parts one after another gives the same MD5 as the joined text, without building a
// string that holds the password. The buffer at out must have room for 32 characters.
void DigestHA1(std::string_view user, std::string_view realm, std::string_view password, char* out) noexcept
{
    md5::context context;
    md5::init(context);
    md5::update(context, user.data(), user.size());
    md5::update(context, ":", 1);
    md5::update(context, realm.data(), realm.size());
    md5::update(context, ":", 1);
    md5::update(context, password.data(), password.size());
    std::uint8_t bytes[16];
    md5::final(context, bytes);
    digest::to_hex(bytes, sizeof bytes, out);
}

std::string DigestHA1(std::string_view user, std::string_view realm, std::string_view password)
{
    std::string text(32, '\0');
    DigestHA1(user, realm, password, text.data());
    return text;
}

// The computer name counts only outside the domain mode. Within it, a host named "host.a.b" gives
// "a.b" when the setting is empty. The realm is hashed into each line's credentials, so records
// made with another realm no longer match.
std::string PhoneRealm(int directoryMode, std::string_view dnsDomainSetting, std::string_view hostFullName,
    std::string_view computerName)
{
    if (directoryMode != kPhoneDirectoryModeAd) return std::string(computerName);
    if (!dnsDomainSetting.empty()) return std::string(dnsDomainSetting);
    const std::size_t dot = hostFullName.find('.');
    return dot == std::string_view::npos ? std::string() : std::string(hostFullName.substr(dot + 1));
}

std::string NewPhonePassword()
{
    return RandomHex(8);
}

std::string NewPhoneRecordKey()
{
    return RandomHex(16);
}

// The order of the tests matters: a line's own registration id is used only when there is no mac
// and the account has several lines. With mac "m1" and extension 201 the key is "m1-201", so a
// changed extension leads to a different key.
std::string PhoneLineRecordKey(const std::optional<std::string>& mac, std::size_t activeLines,
    const PhoneAccountLine& line, const std::function<std::string()>& newKey)
{
    if (mac) return *mac + "-" + line.extension;
    if (activeLines == 1) return "hardphone-" + line.extension;
    if (!line.registrationId.empty()) return line.registrationId;
    return newKey();
}

msc::sip_phone PhoneLineRecord(const std::string& key, const PhoneAccountLine& line, std::string_view realm)
{
    msc::sip_phone phone = msc::new_sip_phone(key);
    phone.dpattern = line.extension;
    phone.account.name = line.authName;
    phone.account.realm = std::string(realm);
    // Must use the same name and realm as the two fields above, or the phone's digest cannot
    // match. The password itself is not put into the record.
    phone.account.hash = DigestHA1(line.authName, realm, line.password);
    phone.media.enable_g711a = true;
    phone.media.enable_g711u = false;
    phone.media.enable_rfc2833 = true;
    phone.priority = 0;
    phone.authenticate_register = true;
    phone.authenticate_invite = true;
    phone.sync_with_user_directory = false;
    phone.contact.clear();
    phone.callid.clear();
    phone.seq = 0;
    phone.expires = 0;
    phone.description.clear();
    return phone;
}

PhoneApplyPlan PlanPhoneLines(const std::vector<PhoneAccountLine>& lines, const std::optional<std::string>& mac,
    std::string_view realm, const std::function<bool(const std::string&)>& recordExists,
    const std::function<std::string()>& newKey)
{
    PhoneApplyPlan plan;
    plan.lines = lines;
    for (PhoneAccountLine& line : plan.lines) {
        try {
            // Throws msc_error for an extension that is not a pattern. Records planned for earlier
            // lines are then dropped, so callers must look at badLine before using the plan.
            msc::detail::check_dpattern(line.extension);
        } catch (const msc::msc_error&) {
            plan.badLine = line.number;
            plan.writes.clear();
            return plan;
        }
        // The size of the list serves as the number of active lines, so callers pass active lines
        // only.
        const std::string key = PhoneLineRecordKey(mac, lines.size(), line, newKey);
        // A skipped line keeps the registration id it came with. Of three lines without a mac, an
        // unchanged one with a record is skipped, a changed one is rewritten under its id, and one
        // without an id gets a new key and a record.
        if (!line.changed && recordExists(key)) continue;
        line.registrationId = key;
        plan.writes.push_back({line.number, PhoneLineRecord(key, line, realm)});
    }
    return plan;
}

bool PhoneRecordExists(const msc::reg_record& directory, const std::string& key)
{
    msc::reg_record record;
    return msc::find_record(directory, key, record);
}

void WritePhoneLines(const PhoneApplyPlan& plan, const msc::reg_record& directory)
{
    // With nothing to write, no transaction is opened.
    if (plan.writes.empty()) return;
    msc::detail::write_scope scope(directory);
    for (const PhoneApplyPlan::Write& write : plan.writes)
        msc::save_sip_phone(write.record, msc::create_record(directory, write.record.label));
    // Leaving the loop by an exception skips this call, so the records saved so far are not
    // committed.
    scope.commit();
}

void RemovePhoneLines(const std::vector<PhoneAccountLine>& lines, const msc::reg_record& directory)
{
    for (const PhoneAccountLine& line : lines) {
        msc::reg_record record;
        // Each record is looked up first, and the result of the deletion is dropped, so it does
        // not stop the remaining lines.
        if (line.registrationId.empty() || !msc::find_record(directory, line.registrationId, record)) continue;
        (void)msc::reg_delete_subkey(directory, line.registrationId);
    }
}

std::vector<PhoneLineTerminal> PhoneLineTerminals(const std::vector<PhoneAccountLine>& lines)
{
    std::vector<PhoneLineTerminal> terminals;
    for (const PhoneAccountLine& line : lines)
        if (line.userName.empty()) terminals.push_back({line.extension, "terminal_" + line.extension, line.workstations});
    return terminals;
}

} // namespace KELvo::ServerConsole
