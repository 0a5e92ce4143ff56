// What the "SIP phones" list shows of a phone: nine column texts of its line 1 and the status
// (the narrow first column's sort text and the row's image) from the model its record names.
// Without widgets.
#pragma once
#include "Components/PhoneConfiguration/Provisioning/ProvDevice.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace KELvo::ServerConsole {

struct PhoneStatus {
    std::u16string text;
    int image;
};
// No model id "uc" (image 29), "unknown_model" "uk" (9), any other model "c" (6).
PhoneStatus PhoneStatusOf(const std::string& modelId);

// A registration's end (a file time in UTC) in local time as the list writes it,
// "2007.05.03 14:22:01".
std::u16string RegisterExpiresText(std::int64_t fileTime);

struct SipPhoneRow {
    enum Column { kStatus, kExtension, kUser, kWorkstations, kModel, kMac, kAddress, kLastRequest, kExpires };
    std::array<std::u16string, 9> columns;
    int image = 9; // until the columns are first filled
};

// Fills the row from the device (its values, its record's model id, its network address and
// last request) and the media server's record of line 1: no registration id empties the
// expiry column; a record that is missing or never registered leaves it as it was.
void UpdatePhoneRow(CProvDevice& device, SipPhoneRow& row);

} // namespace KELvo::ServerConsole
