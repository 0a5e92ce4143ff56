// The SIP phones of the dial plan as the configuration toolkit provisions them for users: one
// key each below "dialplan\sip_phones", named by the phone's label (the toolkit names its
// phones itself), with its account and codec options as the subkeys "user_account" and
// "media_options". The record itself is sip_records.h.
#pragma once
#include "Components/MediaServer/msc/configuration.h"

namespace msc {

// A new phone under that label, with the values it is created with.
sip_phone new_sip_phone(std::string label);

// The label of a number's phone: "softphone-<number>", the name the configuration toolkit gives
// the phone it provisions for a user's number. An administrator's phone of a number takes the
// same label, so that a number has one record, which the registrar, the routes and the toolkit
// (which removes it when the number stops being the user's) all know by it.
std::string number_phone_label(std::string_view number);

// The phone of a number as an administrator adds it: under number_phone_label, dialled by the
// number, with an account of the number in the realm whose secret is stored as its digest only.
sip_phone new_number_phone(const std::string& number, const std::string& realm, std::string_view secret);

// Moves the number phones an earlier release stored as "phone<number>" (pattern the number,
// a Digest secret) to number_phone_label, each with all its values (its binding included), in
// one transaction each. The toolkit's provisioned phone of the number, which has no secret and
// so lets no SIP phone register, gives way to it. Answers the numbers moved; a number whose
// label holds a phone with a secret already keeps both, and is answered in `kept`.
std::vector<std::string> move_former_number_phones(const reg_record& directory, std::vector<std::string>& kept);

// The "sip_phones" directory of the root, its "dialplan" node (with its create values) and the
// directory created when missing. Raises msc_not_found_error when they cannot be.
reg_record sip_phones_directory(const reg_record& root);

// Reads every field in record order. Raises msc_not_found_error at the first required value
// that is missing ("authenticate_register", the account's three), the codec's exceptions for
// a malformed stored text. The account and codec subkeys are created when missing.
sip_phone load_sip_phone(const reg_record& phone);

// Writes every field in record order, the subkeys created when missing, in one transaction.
// A pattern that does not parse is refused with msc_error and nothing is written.
void save_sip_phone(const sip_phone& phone, const reg_record& record);

// Adds the phone under its own label (msc_constraint_violation for an empty one) and saves
// it, in one transaction: a refused phone leaves no key.
reg_record add_sip_phone(const reg_record& directory, const sip_phone& phone);

// A phone's pattern as the media service reads it (its label when "dpattern" is missing), and
// whether it is a user's phone; for the toolkit's look-ups, which need no whole load.
std::string read_dpattern(const reg_record& phone);
bool read_sync_with_user_directory(const reg_record& phone);

} // namespace msc
