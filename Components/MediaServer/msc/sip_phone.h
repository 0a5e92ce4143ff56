// The SIP phones of the dial plan: the phones that may register with the media server, one key
// each below "dialplan\sip_phones", named by the phone's label, with its account and codec
// options as the subkeys "user_account" and "media_options".
//
// A phone is both configuration and state: who the phone is, which numbers reach it and how
// it authenticates come from the console or the toolkit; where it is registered ("contact",
// "callid", "seq", "expires") is written by the media service's registrar.
#pragma once
#include "Components/MediaServer/msc/store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace msc {

// The credentials a phone must prove. All three values are required on load.
struct user_account {
    std::string name;
    std::string realm;
    std::string hash; // MD5 of name ":" realm ":" password, 32 lower-case hexadecimal digits
};

// The codecs offered on the phone's calls; missing values read as these defaults.
struct media_options {
    bool enable_g711a = true;
    bool enable_g711u = false;
    bool enable_rfc2833 = true;
    std::int32_t g711_ptime = 0; // milliseconds; 0 lets the media service choose
};

// A phone in memory. A default one holds the values a new phone is written with.
struct sip_phone {
    std::string label;
    std::string dpattern; // a new phone's pattern is its label
    user_account account;
    media_options media;
    std::int32_t priority = 0; // among phones matching a number, the highest gets the call
    bool authenticate_register = true;
    bool authenticate_invite = false;
    bool sync_with_user_directory = false; // a user's phone, kept in step by the toolkit
    std::string contact;
    std::string callid;
    std::int32_t seq = 0;
    std::int64_t expires = 0; // FILETIME (UTC) the registration ends; 0: not registered
    std::string description;
};

// A new phone under that label, with the values it is created with.
sip_phone new_sip_phone(std::string label);

// The "sip_phones" directory of the root, its "dialplan" node and the directory created when
// missing. Raises msc_not_found_error when they cannot be.
reg_record sip_phones_directory(const reg_record& root);

// Reads every field in record order. Raises msc_not_found_error at the first required value
// that is missing ("authenticate_register", "authenticate_invite", the account's three), the
// codec's exceptions for a malformed stored text. The account and codec subkeys are created
// when missing.
sip_phone load_sip_phone(const reg_record& phone);

// Writes every field in record order, the subkeys created when missing. A pattern that does
// not parse is refused with msc_error before anything is written; later write failures are not
// reported (a value that cannot be written is simply missing afterwards).
void save_sip_phone(const sip_phone& phone, const reg_record& record);

// Adds the phone under its label (msc_constraint_violation for an empty one) and saves it.
reg_record add_sip_phone(const reg_record& directory, const sip_phone& phone);

// A phone's pattern as the media service reads it (its label when "dpattern" is missing), and
// whether it is a user's phone; for the toolkit's look-ups, which need no whole load.
std::string read_dpattern(const reg_record& phone);
bool read_sync_with_user_directory(const reg_record& phone);

} // namespace msc
