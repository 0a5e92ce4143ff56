#include "Components/MediaServer/msc/sip_phone.h"

#include "Components/MediaServer/utils/digest.h"

namespace msc {

sip_phone new_number_phone(const std::string& number, const std::string& realm, std::string_view secret)
{
    sip_phone phone = new_sip_phone("phone" + number);
    phone.dpattern = number;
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
