#include "Components/Configuration/SettingsKit/CtkUserPhoneRecords.h"

#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/reload.h"
#include "Components/MediaServer/msc/sip_phone.h"

namespace KELvo {

namespace {

// The user's phones of the number: the number's own record (msc::number_phone_label), which an
// administrator may have given a Digest secret, and any phone whose pattern is the number and
// that is kept in step with the user directory. A phone whose texts cannot be read is not
// taken for one.
std::vector<msc::reg_record> FindUserPhones(const msc::reg_record& directory, const std::string& number)
{
    const std::string own = msc::number_phone_label(number);
    std::vector<std::string> labels;
    if (Platform::FAILED(msc::list_subkeys(directory, labels)))
        throw msc::msc_not_found_error();
    std::vector<msc::reg_record> phones;
    for (const std::string& label : labels) {
        msc::reg_record phone;
        if (!msc::find_record(directory, label, phone))
            continue;
        if (label == own) {
            phones.push_back(std::move(phone));
            continue;
        }
        try {
            if (msc::read_sync_with_user_directory(phone) && msc::read_dpattern(phone) == number)
                phones.push_back(std::move(phone));
        } catch (const std::invalid_argument&) {
            // A stored text with a malformed escape: an administrator's phone, left alone.
        }
    }
    return phones;
}

} // namespace

void QueueUserPhoneRecordChange(CtkConnection& connection, const Bstr& oldPrimary, const Bstr& newPrimary,
                                const Bstr& userName, const Bstr& domain)
{
    if (oldPrimary.View() == newPrimary.View())
        return;
    connection.QueuePhoneRecordChange({std::u16string(oldPrimary.View()), std::u16string(newPrimary.View()),
                                       std::u16string(userName.View()), std::u16string(domain.View())});
}

HRESULT RemoveUserPhoneRecord(std::u16string_view address)
{
    try {
        const msc::reg_record directory = msc::sip_phones_directory(msc::open_configuration_root());
        for (const msc::reg_record& phone : FindUserPhones(directory, Platform::Utf16ToUtf8(address)))
            if (Platform::FAILED(msc::reg_delete_subkey(directory, phone.label)))
                return Platform::E_FAIL;
        return Platform::S_OK;
    } catch (...) {
        return Platform::E_FAIL;
    }
}

HRESULT AddUserPhoneRecord(std::u16string_view address, std::u16string_view userName, std::u16string_view domain)
{
    try {
        const std::string number = Platform::Utf16ToUtf8(address);
        if (number.empty())
            return Platform::E_FAIL;
        msc::sip_phone phone = msc::new_sip_phone(msc::number_phone_label(number));
        const msc::reg_record directory = msc::sip_phones_directory(msc::open_configuration_root());
        if (msc::reg_record existing; msc::find_record(directory, phone.label, existing))
            return Platform::S_FALSE;
        // No second user's phone for one number: a leftover of the number goes first.
        if (HRESULT hr = RemoveUserPhoneRecord(address); Platform::FAILED(hr))
            return hr;
        phone.dpattern = number;
        phone.account.name = Platform::Utf16ToUtf8(userName);
        phone.account.realm = Platform::Utf16ToUtf8(domain);
        phone.sync_with_user_directory = true;
        phone.priority = 100;
        msc::add_sip_phone(directory, phone);
        msc::SendVoxcoreReload();
        return Platform::S_OK;
    } catch (...) {
        return Platform::E_FAIL;
    }
}

void ApplyPhoneRecordChanges(const std::vector<PhoneRecordChange>& changes) noexcept
{
    for (const PhoneRecordChange& change : changes) {
        if (!change.oldAddress.empty())
            (void)RemoveUserPhoneRecord(change.oldAddress);
        if (!change.newAddress.empty())
            (void)AddUserPhoneRecord(change.newAddress, change.userName, change.domain);
    }
}

} // namespace KELvo
