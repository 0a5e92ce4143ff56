#include "Components/MediaServer/brisk/hardware_configuration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace KELvo::Hardware::Configuration {

namespace {

using Platform::E_FAIL;
using Platform::HRESULT;
using Platform::LONG;
using Platform::Registry::Key;
using Platform::Registry::ValueData;

constexpr std::size_t kTextSize = 256;
constexpr std::size_t kNameSize = 261;
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

HRESULT from_error(LONG e)
{
    return e == 0 ? 0 : static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(e) & 0xFFFF));
}

// A key name read as "%X", a value name as "%x" (the same numbers).
bool read_hex(const std::string& name, std::uint32_t& number)
{
    unsigned value = 0;
    if (std::sscanf(name.c_str(), "%X", &value) != 1)
        return false;
    number = value;
    return true;
}

// A text value as the 256-byte buffers take it; a text that does not fit cannot be read.
LONG read_text(const Key& key, const char* name, char (&out)[kTextSize])
{
    std::string text;
    if (LONG rc = key.QueryString(name, text); rc != Platform::ERROR_SUCCESS)
        return rc;
    if (text.size() + 1 > kTextSize)
        return Platform::ERROR_MORE_DATA;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return Platform::ERROR_SUCCESS;
}

// Only string values count as the REG_SZ "_Provider" and "_Enumerator".
LONG read_sz(const Key& key, const char* name, char (&out)[kTextSize])
{
    ValueData data;
    if (LONG rc = key.QueryValue(name, data, Platform::Registry::StringBytes::Utf8); rc != Platform::ERROR_SUCCESS)
        return rc;
    if (data.type != Platform::Registry::REG_SZ)
        return Platform::ERROR_INVALID_DATA;
    return read_text(key, name, out);
}

// The signature, of whatever type: present when it can be read into the buffer.
LONG read_signature(const Key& key, char (&out)[kTextSize])
{
    ValueData data;
    if (LONG rc = key.QueryValue("_Signature", data, Platform::Registry::StringBytes::Utf8); rc != Platform::ERROR_SUCCESS)
        return rc;
    if (data.bytes.size() > kTextSize)
        return Platform::ERROR_MORE_DATA;
    std::memcpy(out, data.bytes.data(), data.bytes.size());
    return Platform::ERROR_SUCCESS;
}

// Walks the subkeys by index until the first index that gives no name (or a name longer than
// the 261-byte buffer takes); each subkey named by a number is handed over.
template <class F>
void for_each_numbered_subkey(const Key& key, F visit)
{
    for (Platform::DWORD index = 0;; ++index) {
        std::string name;
        if (key.EnumSubKey(index, name) != Platform::ERROR_SUCCESS || name.size() + 1 > kNameSize)
            return;
        std::uint32_t number = 0;
        if (!read_hex(name, number))
            continue;
        Key sub;
        if (key.Open(name, sub, Platform::Registry::KEY_READ) != Platform::ERROR_SUCCESS)
            continue;
        visit(sub, number);
    }
}

std::string hex(std::uint32_t n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", n);
    return text;
}

} // namespace

std::string parameter_key_path(std::uint32_t device, std::uint32_t card, std::uint32_t type, std::uint32_t id)
{
    const std::uint32_t words[4] = {device, card, type, id};
    std::size_t present = 0;
    while (present < 4 && words[present] != kAbsent)
        ++present;
    for (std::size_t i = present; i < 4; ++i)
        if (words[i] != kAbsent)
            return {};
    std::string path;
    for (std::size_t i = 0; i < present; ++i)
        path += (i ? "\\" : "") + hex(words[i]);
    return path;
}

HRESULT CRegistryConfigReader::Open()
{
    Close();
    Key key;
    const LONG rc = Key::Root(Platform::Registry::RootKey::LocalMachine)
                        .Open(kConfigurationKey, key, Platform::Registry::KEY_READ);
    if (rc != Platform::ERROR_SUCCESS)
        return from_error(rc);
    key_ = key;
    open_ = true;
    return 0;
}

HRESULT CRegistryConfigReader::Close()
{
    if (open_)
        key_.Close();
    key_ = Key();
    open_ = false;
    return 0;
}

HRESULT CRegistryConfigReader::EnumGroups(_IEnumGroupCallback& callback)
{
    if (!open_)
        return from_error(Platform::ERROR_INVALID_HANDLE);
    for_each_numbered_subkey(key_, [&](const Key& sub, std::uint32_t number) {
        GroupRecord record{};
        record.group = number;
        if (read_text(sub, "", record.description) != Platform::ERROR_SUCCESS || !record.description[0])
            return;
        if (read_sz(sub, "_Provider", record.provider) != Platform::ERROR_SUCCESS ||
            read_sz(sub, "_Enumerator", record.enumerator) != Platform::ERROR_SUCCESS)
            return;
        (void)callback.OnEnum(record);
    });
    return 0;
}

HRESULT CRegistryConfigReader::EnumGroup(std::uint32_t group, _IEnumResourceCallback& callback)
{
    if (!open_)
        return from_error(Platform::ERROR_INVALID_HANDLE);
    Key key;
    if (LONG rc = key_.Open(hex(group), key, Platform::Registry::KEY_READ); rc != Platform::ERROR_SUCCESS)
        return from_error(rc);
    for_each_numbered_subkey(key, [&](const Key& sub, std::uint32_t number) {
        ResourceRecord record{};
        record.group = group;
        record.resource = number;
        if (read_text(sub, "", record.name) != Platform::ERROR_SUCCESS || !record.name[0])
            return;
        if (read_signature(sub, record.signature) != Platform::ERROR_SUCCESS)
            return;
        record.flags = kSignaturePresent;
        (void)callback.OnEnum(record);
    });
    return 0;
}

HRESULT CRegistryConfigReader::EnumResources(std::uint32_t group, std::uint32_t resource,
                                             _IEnumResourceCallback& callback)
{
    if (!open_)
        return from_error(Platform::ERROR_INVALID_HANDLE);
    for (const std::uint32_t kind : {0x10000u, 0x20000u, 0x10001u}) {
        Key key;
        if (key_.Open(hex(group) + "\\" + hex(resource) + "\\" + hex(kind), key, Platform::Registry::KEY_READ) !=
            Platform::ERROR_SUCCESS)
            continue;
        for_each_numbered_subkey(key, [&](const Key& sub, std::uint32_t number) {
            ResourceRecord record{};
            record.group = group;
            record.resource = number;
            if (read_text(sub, "", record.name) != Platform::ERROR_SUCCESS || !record.name[0])
                return;
            (void)callback.OnEnum(record);
        });
    }
    return 0;
}

HRESULT CRegistryConfigReader::EnumParameters(std::uint32_t device, std::uint32_t card, std::uint32_t type,
                                              std::uint32_t id, _IEnumParameterCallback& callback)
{
    if (!open_)
        return from_error(Platform::ERROR_INVALID_HANDLE);
    Key key;
    if (LONG rc = key_.Open(parameter_key_path(device, card, type, id), key, Platform::Registry::KEY_READ);
        rc != Platform::ERROR_SUCCESS)
        return from_error(rc);
    for (Platform::DWORD index = 0;; ++index) {
        std::string name;
        ValueData data;
        if (key.EnumValue(index, name, &data, Platform::Registry::StringBytes::Utf8) != Platform::ERROR_SUCCESS)
            break;
        // The names and data that do not fit the buffers end the walk, as a short buffer would.
        if (name.size() + 1 > kNameSize || data.bytes.size() > kTextSize)
            break;
        ParameterRecord record{};
        record.device = device;
        record.card = card;
        record.type = type;
        record.id = id;
        if (!read_hex(name, record.parameter))
            continue;
        if (data.type == Platform::Registry::REG_DWORD && data.bytes.size() == 4) {
            record.kind = kParameterNumber;
            std::memcpy(&record.value.number, data.bytes.data(), 4);
        } else if (data.type == Platform::Registry::REG_SZ) {
            record.kind = kParameterText;
            const std::size_t n = std::min(data.bytes.size(), kTextSize - 1);
            std::memcpy(record.value.text, data.bytes.data(), n);
            record.value.text[n] = 0;
        } else {
            continue;
        }
        (void)callback.OnEnum(record);
    }
    return 0;
}

HRESULT CRegistryConfigReader::GetResource(std::uint32_t group, std::uint32_t resource, ResourceRecord& record)
{
    if (!open_)
        return from_error(Platform::ERROR_INVALID_HANDLE);
    Key key;
    if (LONG rc = key_.Open(hex(group) + "\\" + hex(resource), key, Platform::Registry::KEY_READ);
        rc != Platform::ERROR_SUCCESS)
        return from_error(rc);
    record = ResourceRecord{};
    record.group = group;
    record.resource = resource;
    if (read_text(key, "", record.name) != Platform::ERROR_SUCCESS || !record.name[0])
        return E_FAIL;
    if (LONG rc = read_signature(key, record.signature); rc != Platform::ERROR_SUCCESS)
        return from_error(rc);
    record.flags = kSignaturePresent;
    return 0;
}

} // namespace KELvo::Hardware::Configuration
