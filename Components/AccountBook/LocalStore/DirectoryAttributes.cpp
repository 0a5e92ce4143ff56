#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::AccountBook {
namespace {

using Platform::E_FAIL;
using Platform::Security::Sid;

[[noreturn]] void RaiseAttributeError(std::u16string_view format, std::u16string_view name)
{
    ThrowComErrorFormat(E_FAIL, format, name);
}

// The attribute's bytes; false when absent.
bool GetBytesAttribute(IDirectoryEntry& entry, std::u16string_view name, std::vector<std::uint8_t>* bytes)
{
    AttributeValue value;
    if (!GetAdsProperty(entry, name, &value))
        return false;
    if (!std::holds_alternative<std::vector<std::uint8_t>>(value))
        RaiseAttributeError(u"Invalid AD attribute type: %1", name);
    *bytes = std::get<std::vector<std::uint8_t>>(value);
    return true;
}

} // namespace

bool GetAdsProperty(IDirectoryEntry& entry, std::u16string_view name, AttributeValue* value)
{
    try {
        *value = entry.Get(name);
    } catch (const ComError& e) {
        if (e.Error() == E_ADS_PROPERTY_NOT_FOUND)
            return false;
        throw;
    }
    return !std::holds_alternative<std::monostate>(*value);
}

bool GetStringAttribute(IDirectoryEntry& entry, std::u16string_view name, std::u16string* out)
{
    AttributeValue value;
    if (!GetAdsProperty(entry, name, &value))
        return false;
    if (auto* text = std::get_if<std::u16string>(&value))
        *out = *text;
    else if (auto* number = std::get_if<std::int32_t>(&value))
        *out = Platform::Utf8ToUtf16(std::to_string(*number));
    else
        RaiseAttributeError(u"Invalid AD attribute type: %1", name);
    return true;
}

std::u16string GetRequiredStringAttribute(IDirectoryEntry& entry, std::u16string_view name)
{
    std::u16string out;
    if (!GetStringAttribute(entry, name, &out))
        RaiseAttributeError(u"AD attribute not found: %1", name);
    return out;
}

void PutStringAttribute(IDirectoryEntry& entry, std::u16string_view name, std::u16string_view value)
{
    entry.Put(name, std::u16string(value));
}

bool GetLongAttribute(IDirectoryEntry& entry, std::u16string_view name, std::int32_t* out)
{
    AttributeValue value;
    if (!GetAdsProperty(entry, name, &value))
        return false;
    if (auto* number = std::get_if<std::int32_t>(&value)) {
        *out = *number;
        return true;
    }
    // Text that is a whole 32-bit number converts, as the directory's own conversion does.
    if (auto* text = std::get_if<std::u16string>(&value)) {
        std::string digits = Platform::Utf16ToUtf8(*text);
        try {
            std::size_t used = 0;
            long long n = std::stoll(digits, &used);
            if (used == digits.size() && n >= INT32_MIN && n <= INT32_MAX) {
                *out = static_cast<std::int32_t>(n);
                return true;
            }
        } catch (const std::exception&) {
        }
    }
    RaiseAttributeError(u"Invalid AD attribute type: %1", name);
}

void PutLongAttribute(IDirectoryEntry& entry, std::u16string_view name, std::int32_t value)
{
    entry.Put(name, value);
}

bool GetSidAttribute(IDirectoryEntry& entry, std::u16string_view name, Sid* sid)
{
    std::vector<std::uint8_t> bytes;
    if (!GetBytesAttribute(entry, name, &bytes))
        return false;
    auto parsed = SidFromBytes(bytes);
    if (!parsed)
        RaiseAttributeError(u"AD attribute does not contain valid SID: %1", name);
    *sid = *parsed;
    return true;
}

bool GetStringSidAttribute(IDirectoryEntry& entry, std::u16string_view name, std::u16string* out)
{
    Sid sid;
    if (!GetSidAttribute(entry, name, &sid))
        return false;
    *out = Platform::Utf8ToUtf16(sid.ToString());
    return true;
}

bool GetObjectSid(IDirectoryEntry& entry, Sid* sid)
{
    return GetSidAttribute(entry, u"ObjectSid", sid) || GetSidAttribute(entry, u"objectSid", sid);
}

bool GetObjectStringSid(IDirectoryEntry& entry, std::u16string* sid)
{
    return GetStringSidAttribute(entry, u"ObjectSid", sid) || GetStringSidAttribute(entry, u"objectSid", sid);
}

Sid GetRequiredObjectSid(IDirectoryEntry& entry)
{
    Sid sid;
    if (!GetObjectSid(entry, &sid))
        ThrowComErrorDescription(E_FAIL, "Could not find object SID attribute");
    return sid;
}

std::u16string GetRequiredObjectStringSid(IDirectoryEntry& entry)
{
    return Platform::Utf8ToUtf16(GetRequiredObjectSid(entry).ToString());
}

// Revision 1, the count of sub-authorities, the 48-bit authority in big-endian order, then
// each sub-authority in little-endian order.
std::vector<std::uint8_t> SidToBytes(const Sid& sid)
{
    auto subs = sid.SubAuthorities();
    std::vector<std::uint8_t> out{1, static_cast<std::uint8_t>(subs.size())};
    for (int shift = 40; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(sid.Authority() >> shift));
    for (std::uint32_t sub : subs)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<std::uint8_t>(sub >> shift));
    return out;
}

std::optional<Sid> SidFromBytes(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < 8 || bytes[0] != 1 || bytes[1] > Sid::kMaxSubAuthorities || bytes.size() != 8u + 4u * bytes[1])
        return std::nullopt;
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i)
        authority = (authority << 8) | bytes[i];
    std::vector<std::uint32_t> subs;
    for (std::size_t at = 8; at < bytes.size(); at += 4)
        subs.push_back(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (std::uint32_t{bytes[at + 3]} << 24));
    return Sid(authority, subs);
}

std::optional<std::u16string> DistinguishedNameToDnsName(std::u16string_view dn)
{
    constexpr std::u16string_view kMarker = u"DC=";
    std::u16string out;
    for (auto at = dn.find(kMarker); at != std::u16string_view::npos;) {
        auto start = at + kMarker.size();
        auto comma = dn.find(u',', start);
        if (!out.empty())
            out += u'.';
        out += dn.substr(start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start);
        if (comma == std::u16string_view::npos)
            break;
        at = dn.find(kMarker, comma);
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::int32_t SidNameUseToObjectType(std::int32_t sidNameUse)
{
    switch (sidNameUse) {
    case static_cast<std::int32_t>(Platform::Security::SidType::User):
        return 1;
    case static_cast<std::int32_t>(Platform::Security::SidType::Group):
    case static_cast<std::int32_t>(Platform::Security::SidType::Alias):
    case static_cast<std::int32_t>(Platform::Security::SidType::WellKnownGroup):
        return 2;
    default:
        return 0;
    }
}

} // namespace KELvo::AccountBook
