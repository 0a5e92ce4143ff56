#include "Components/MediaServer/msc/sip_phone.h"

#include "Components/MediaServer/msc/dpattern.h"
#include "Components/MediaServer/msc/errors.h"

namespace msc {

namespace {

// The read rules: a required value raises when it cannot be read, an optional one gives its
// default.
std::string required_text(const reg_record& record, std::string_view name)
{
    std::string value;
    if (Platform::FAILED(reg_read_string(record, name, value)))
        throw msc_not_found_error();
    return value;
}

std::string text_or(const reg_record& record, std::string_view name, std::string fallback)
{
    std::string value;
    return Platform::SUCCEEDED(reg_read_string(record, name, value)) ? value : fallback;
}

bool required_flag(const reg_record& record, std::string_view name)
{
    bool value = false;
    if (Platform::FAILED(reg_read_bool(record, name, value)))
        throw msc_not_found_error();
    return value;
}

bool flag_or(const reg_record& record, std::string_view name, bool fallback)
{
    bool value = false;
    return Platform::SUCCEEDED(reg_read_bool(record, name, value)) ? value : fallback;
}

std::int32_t integer_or(const reg_record& record, std::string_view name, std::int32_t fallback)
{
    std::uint32_t value = 0;
    return Platform::SUCCEEDED(reg_read_dword(record, name, value)) ? static_cast<std::int32_t>(value) : fallback;
}

void write_integer(const reg_record& record, std::string_view name, std::int32_t value)
{
    (void)reg_write_dword(record, name, static_cast<std::uint32_t>(value));
}

} // namespace

sip_phone new_sip_phone(std::string label)
{
    sip_phone phone;
    phone.dpattern = label;
    phone.label = std::move(label);
    return phone;
}

reg_record sip_phones_directory(const reg_record& root)
{
    return node(node(root, "dialplan"), "sip_phones");
}

sip_phone load_sip_phone(const reg_record& record)
{
    sip_phone phone;
    phone.label = record.label;
    phone.dpattern = text_or(record, "dpattern", record.label);
    const reg_record account = node(record, "user_account");
    phone.account.name = required_text(account, "name");
    phone.account.realm = required_text(account, "realm");
    phone.account.hash = required_text(account, "hash");
    const reg_record media = node(record, "media_options");
    phone.media.enable_g711a = flag_or(media, "enable_g711a", true);
    phone.media.enable_g711u = flag_or(media, "enable_g711u", false);
    phone.media.enable_rfc2833 = flag_or(media, "enable_rfc2833", true);
    phone.media.g711_ptime = integer_or(media, "g711_ptime", 0);
    phone.priority = integer_or(record, "priority", 0);
    phone.authenticate_register = required_flag(record, "authenticate_register");
    phone.authenticate_invite = required_flag(record, "authenticate_invite");
    phone.sync_with_user_directory = flag_or(record, "sync_with_user_directory", false);
    phone.contact = text_or(record, "contact", {});
    phone.callid = text_or(record, "callid", {});
    phone.seq = integer_or(record, "seq", 0);
    std::int64_t expires = 0;
    phone.expires = Platform::SUCCEEDED(reg_read_int64(record, "expires", expires)) ? expires : 0;
    phone.description = text_or(record, "description", {});
    return phone;
}

void save_sip_phone(const sip_phone& phone, const reg_record& record)
{
    if (!is_valid_dpattern(phone.dpattern))
        throw msc_error();
    (void)reg_write_string(record, "dpattern", phone.dpattern);
    const reg_record account = node(record, "user_account");
    (void)reg_write_string(account, "name", phone.account.name);
    (void)reg_write_string(account, "realm", phone.account.realm);
    (void)reg_write_string(account, "hash", phone.account.hash);
    const reg_record media = node(record, "media_options");
    (void)reg_write_bool(media, "enable_g711a", phone.media.enable_g711a);
    (void)reg_write_bool(media, "enable_g711u", phone.media.enable_g711u);
    (void)reg_write_bool(media, "enable_rfc2833", phone.media.enable_rfc2833);
    write_integer(media, "g711_ptime", phone.media.g711_ptime);
    write_integer(record, "priority", phone.priority);
    (void)reg_write_bool(record, "authenticate_register", phone.authenticate_register);
    (void)reg_write_bool(record, "authenticate_invite", phone.authenticate_invite);
    (void)reg_write_bool(record, "sync_with_user_directory", phone.sync_with_user_directory);
    (void)reg_write_string(record, "contact", phone.contact);
    (void)reg_write_string(record, "callid", phone.callid);
    write_integer(record, "seq", phone.seq);
    (void)reg_write_int64(record, "expires", phone.expires);
    (void)reg_write_string(record, "description", phone.description);
}

reg_record add_sip_phone(const reg_record& directory, const sip_phone& phone)
{
    if (!is_valid_dpattern(phone.dpattern))
        throw msc_error();
    const reg_record record = create_record(directory, phone.label);
    save_sip_phone(phone, record);
    return record;
}

std::string read_dpattern(const reg_record& phone)
{
    return text_or(phone, "dpattern", phone.label);
}

bool read_sync_with_user_directory(const reg_record& phone)
{
    return flag_or(phone, "sync_with_user_directory", false);
}

} // namespace msc
