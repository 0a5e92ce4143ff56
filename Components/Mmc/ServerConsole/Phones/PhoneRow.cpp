/*
 * Fills the list row of one phone from three places: the device and its model, the provisioning
 * store for the model id behind status and image, and the media server's record for the
 * registration's expiry. That record is found through the registration id of the first line. Only
 * the row is written.
 */
#include "Components/Mmc/ServerConsole/Phones/PhoneRow.h"

#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/msc/store.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Com/Bstr.h"

#include <cstdio>
#include <ctime>

namespace KELvo::ServerConsole {

using Platform::Utf8ToUtf16;

// An empty id also covers a device whose stored id could not be read, because UpdatePhoneRow
// clears it in that case.
PhoneStatus PhoneStatusOf(const std::string& modelId)
{
    if (modelId.empty()) return {u"uc", 29};
    if (modelId == "unknown_model") return {u"uk", 9};
    return {u"c", 6};
}

std::u16string RegisterExpiresText(std::int64_t fileTime)
{
    // File times count 100 ns from 1601; the epoch of time_t is 11644473600 s later.
    const std::time_t seconds = static_cast<std::time_t>(fileTime / 10000000 - 11644473600LL);
    // The text is in local time: 116444736000000000 gives 0 seconds, which is 1970.01.01 00:00:00
    // where local time is UTC.
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return {};
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024.01.
    std::snprintf(text, sizeof text, "%.2d.%.2d.%.2d %.2d:%.2d:%.2d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return Utf8ToUtf16(text);
}

namespace {

std::u16string Value(const CProvDevice& device, const char* id)
{
    std::string text;
    // A parameter the model lacks gives an empty column.
    if (!device.Model().GetParamText(id, ParamWhat::Text, text)) text.clear();
    return Utf8ToUtf16(text);
}

} // namespace

void UpdatePhoneRow(CProvDevice& device, SipPhoneRow& row)
{
    row.columns[SipPhoneRow::kModel] = Utf8ToUtf16(device.Model().Name());
    std::string modelId;
    const CProvisioning* provisioning = CProvisioning::GetInstance();
    // The status rests on the id in the store, not on the model the device holds; without a
    // provisioning object it is treated as empty.
    if (!provisioning || !provisioning->Store().ReadDeviceModelId(device.GetDeviceKey(), modelId)) modelId.clear();
    row.columns[SipPhoneRow::kMac] = Value(device, "{mac}");
    row.columns[SipPhoneRow::kExtension] = Value(device, "{extension.1}");
    row.columns[SipPhoneRow::kUser] = Value(device, "{kelvo_user_name.1}");
    row.columns[SipPhoneRow::kWorkstations] = Value(device, "{workstation_name.1}");
    row.columns[SipPhoneRow::kAddress] = Utf8ToUtf16(device.NetAddress());
    row.columns[SipPhoneRow::kLastRequest] = Utf8ToUtf16(device.LastTimeRequest());
    std::string registration;
    // Without a registration id there is no record to look up, so an expiry shown earlier is
    // removed.
    if (!device.Model().GetParamText("{registration_id.1}", ParamWhat::Text, registration) || registration.empty()) {
        row.columns[SipPhoneRow::kExpires].clear();
    } else {
        try {
            msc::reg_record record;
            if (msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), registration, record)) {
                const std::int64_t expires = msc::load_sip_phone(record).expires;
                if (expires != 0) row.columns[SipPhoneRow::kExpires] = RegisterExpiresText(expires);
            }
        } catch (const msc::msc_error&) {
            // An unreadable record leaves the column as it was.
        }
    }
    const PhoneStatus status = PhoneStatusOf(modelId);
    row.columns[SipPhoneRow::kStatus] = status.text;
    row.image = status.image;
}

} // namespace KELvo::ServerConsole
