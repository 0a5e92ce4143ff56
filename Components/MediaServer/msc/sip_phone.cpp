/*
 * Builds, loads, saves and relabels phone records by handing sip_phone_schema to the generic
 * record templates. Functions that create or move a key do so inside a write_scope committed as
 * the last step, so a throw or early continue leaves the scope uncommitted.
 */
#include "Components/MediaServer/msc/sip_phone.h"

#include "Components/MediaServer/utils/digest.h"

namespace msc {

namespace {

constexpr std::string_view former_number_phone_prefix = "phone";

// The number of a label "phone<digits>", empty for any other label.
std::string former_number_of(std::string_view label)
{
    // "phone201" gives "201"; "phone" alone and "phone20a" give empty text, which the caller takes
    // as "not a number phone".
    if (!label.starts_with(former_number_phone_prefix) || label.size() == former_number_phone_prefix.size())
        return {};
    const std::string_view number = label.substr(former_number_phone_prefix.size());
    if (number.find_first_not_of("0123456789") != std::string_view::npos)
        return {};
    return std::string(number);
}

} // namespace

std::string number_phone_label(std::string_view number)
{
    return "softphone-" + std::string(number);
}

std::vector<std::string> move_former_number_phones(const reg_record& directory, std::vector<std::string>& kept)
{
    std::vector<std::string> moved;
    for (const std::string& label : list<schema::sip_phones_tag>(directory)) {
        const std::string number = former_number_of(label);
        if (number.empty())
            continue;
        reg_record record;
        if (!find_record(directory, label, record))
            continue;
        sip_phone phone;
        try {
            phone = load_sip_phone(record);
        } catch (const std::exception&) {
            continue; // not a phone this release can read: not one it made
        }
        // The label alone does not decide: "phone201" with another pattern than "201", or without
        // a hash, stays where it is.
        if (phone.dpattern != number || phone.account.hash.empty())
            continue;
        // One scope per phone, so phones already committed stay moved when a later one throws.
        detail::write_scope scope(directory);
        // Only the label changes in the loaded copy, so contact, expiry and the other fields go
        // along to the new key.
        phone.label = number_phone_label(number);
        if (reg_record existing; find_record(directory, phone.label, existing)) {
            if (!load_sip_phone(existing).account.hash.empty()) {
                kept.push_back(number);
                continue;
            }
            // create_record also opens a key that exists, so the old one is removed first to leave
            // none of its values behind.
            if (Platform::FAILED(remove<schema::sip_phones_tag>(directory, phone.label)))
                throw msc_not_found_error();
        }
        (void)add_sip_phone(directory, phone);
        // The former key goes only after the new one is written, and within the same scope, so the
        // number is not left without a phone.
        if (Platform::FAILED(remove<schema::sip_phones_tag>(directory, label)))
            throw msc_not_found_error();
        scope.commit();
        moved.push_back(number);
    }
    return moved;
}

sip_phone new_number_phone(const std::string& number, const std::string& realm, std::string_view secret)
{
    sip_phone phone = new_sip_phone(number_phone_label(number));
    phone.dpattern = number;
    // The number serves as account name too. The digest covers number and realm, so changing
    // either later needs a new digest made from the secret.
    phone.account = {"", number, realm, std::string(digest::view(digest::user_ha1(number, realm, secret)))};
    return phone;
}

sip_phone new_sip_phone(std::string label)
{
    return new_record<schema::sip_phone_schema>(std::move(label));
}

reg_record sip_phones_directory(const reg_record& root)
{
    return node<schema::sip_phones_tag>(node<schema::dialplan_tag>(root));
}

sip_phone load_sip_phone(const reg_record& record)
{
    return load<schema::sip_phone_schema>(record);
}

void save_sip_phone(const sip_phone& phone, const reg_record& record)
{
    save(phone, record);
}

reg_record add_sip_phone(const reg_record& directory, const sip_phone& phone)
{
    // Checked before the scope opens, so an empty label is refused before anything is written.
    detail::check_label(phone.label);
    detail::write_scope scope(directory);
    const reg_record record = create_record(directory, phone.label);
    save(phone, record);
    scope.commit();
    return record;
}

std::string read_dpattern(const reg_record& phone)
{
    return read<schema::dpattern_tag>(phone);
}

bool read_sync_with_user_directory(const reg_record& phone)
{
    return read<schema::sync_with_user_directory_tag>(phone);
}

} // namespace msc
