#include "Components/MediaServer/msc/store.h"

#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/reg_string.h"

#include <cstring>

namespace msc {

namespace {

using Platform::Registry::Key;
using Platform::Registry::ValueData;

HRESULT from_store(Platform::LONG code)
{
    return Platform::HRESULT_FROM_WIN32(code);
}

bool is_label(std::string_view label)
{
    return !label.empty() && label.find('\\') == std::string_view::npos;
}

// The value's bytes, as a fixed-size reader of the store sees them: a value longer than the
// buffer does not fit, a shorter one fills its start.
HRESULT read_fixed(const reg_record& record, std::string_view name, void* buffer, std::size_t size)
{
    ValueData data;
    if (const auto rc = record.key.QueryValue(name, data, Platform::Registry::StringBytes::Utf8))
        return from_store(rc);
    if (data.bytes.size() > size)
        return from_store(Platform::ERROR_MORE_DATA);
    std::memset(buffer, 0, size);
    std::memcpy(buffer, data.bytes.data(), data.bytes.size());
    return Platform::S_OK;
}

} // namespace

reg_record open_configuration_root()
{
    const Key machine = Key::Root(Platform::Registry::RootKey::LocalMachine);
    reg_record root;
    if (machine.Open(configuration_root_path, root.key) != Platform::ERROR_SUCCESS)
        (void)machine.Create(configuration_root_path, root.key);
    return root;
}

HRESULT reg_read_string(const reg_record& record, std::string_view name, std::string& out)
{
    ValueData data;
    if (const auto rc = record.key.QueryValue(name, data, Platform::Registry::StringBytes::Utf8))
        return from_store(rc);
    if (data.type != Platform::Registry::REG_SZ)
        return Platform::E_FAIL;
    // The text ends at its terminator.
    std::string stored(data.bytes.begin(), data.bytes.end());
    stored.resize(std::strlen(stored.c_str()));
    out = decode_reg_string(stored);
    return Platform::S_OK;
}

HRESULT reg_write_string(const reg_record& record, std::string_view name, std::string_view text)
{
    return from_store(record.key.SetString(name, encode_reg_string(text)));
}

HRESULT reg_read_dword(const reg_record& record, std::string_view name, std::uint32_t& out)
{
    std::uint8_t bytes[4];
    const HRESULT hr = read_fixed(record, name, bytes, sizeof bytes);
    if (Platform::SUCCEEDED(hr))
        out = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return hr;
}

HRESULT reg_write_dword(const reg_record& record, std::string_view name, std::uint32_t value)
{
    return from_store(record.key.SetDword(name, value));
}

HRESULT reg_read_bool(const reg_record& record, std::string_view name, bool& out)
{
    std::uint32_t value = 0;
    const HRESULT hr = reg_read_dword(record, name, value);
    out = Platform::SUCCEEDED(hr) && value != 0;
    return hr;
}

HRESULT reg_write_bool(const reg_record& record, std::string_view name, bool value)
{
    return reg_write_dword(record, name, value ? 1 : 0);
}

HRESULT reg_read_int64(const reg_record& record, std::string_view name, std::int64_t& out)
{
    std::uint8_t bytes[8];
    const HRESULT hr = read_fixed(record, name, bytes, sizeof bytes);
    if (Platform::SUCCEEDED(hr)) {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | bytes[i];
        out = static_cast<std::int64_t>(value);
    }
    return hr;
}

HRESULT reg_write_int64(const reg_record& record, std::string_view name, std::int64_t value)
{
    std::uint8_t bytes[8];
    auto bits = static_cast<std::uint64_t>(value);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(bits);
        bits >>= 8;
    }
    return from_store(record.key.SetBinary(name, bytes));
}

HRESULT reg_delete_value(const reg_record& record, std::string_view name)
{
    return from_store(record.key.DeleteValue(name));
}

HRESULT reg_delete_subkey(const reg_record& record, std::string_view name)
{
    if (!is_label(name))
        return from_store(Platform::ERROR_INVALID_PARAMETER);
    return from_store(record.key.DeleteTree(name));
}

bool open_node(const reg_record& parent, std::string_view name, reg_record& out)
{
    reg_record opened{std::string(name), {}};
    if (!is_label(name) || parent.key.Create(name, opened.key) != Platform::ERROR_SUCCESS)
        return false;
    out = std::move(opened);
    return true;
}

reg_record node(const reg_record& parent, std::string_view name)
{
    reg_record out;
    if (!open_node(parent, name, out))
        throw msc_not_found_error();
    return out;
}

bool find_record(const reg_record& directory, std::string_view label, reg_record& out)
{
    reg_record found{std::string(label), {}};
    if (!is_label(label) || directory.key.Open(label, found.key) != Platform::ERROR_SUCCESS)
        return false;
    out = std::move(found);
    return true;
}

reg_record create_record(const reg_record& directory, std::string_view label)
{
    if (!is_label(label))
        throw msc_constraint_violation();
    return node(directory, label);
}

HRESULT list_subkeys(const reg_record& record, std::vector<std::string>& labels)
{
    return from_store(record.key.SubKeyNames(labels));
}

HRESULT list_values(const reg_record& record, std::vector<std::string>& names)
{
    return from_store(record.key.ValueNames(names));
}

void clear_subkeys(const reg_record& record)
{
    std::vector<std::string> labels;
    if (record.key.SubKeyNames(labels) != Platform::ERROR_SUCCESS)
        return;
    for (const std::string& label : labels)
        (void)record.key.DeleteTree(label);
}

void clear_values(const reg_record& record)
{
    std::vector<std::string> names;
    if (record.key.ValueNames(names) != Platform::ERROR_SUCCESS)
        return;
    for (const std::string& name : names)
        (void)record.key.DeleteValue(name);
}

} // namespace msc
