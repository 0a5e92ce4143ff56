/*
 * Reads and writes typed values and subkeys of the configuration's registry keys, mostly answering
 * with an HRESULT. A read takes its value either from an open key (reg_record) or from a tree
 * already in memory (stored_record), which read_record and read_records fill from one ReadTree
 * call through nest. Both kinds go through read_typed, which looks the raw value up and hands it
 * to a decoder, so a value decodes alike from either place. The write functions produce the byte
 * forms those decoders expect.
 */
#include "Components/MediaServer/msc/store.h"

#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/reg_string.h"

#include "Platform/Registry/Text.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <type_traits>

namespace msc {

namespace {

using Platform::Registry::Key;
using Platform::Registry::ValueData;

// Success stays S_OK, since code 0 maps to 0; a Win32 code such as 2 becomes the failure
// 0x80070002.
HRESULT from_store(Platform::LONG code)
{
    return Platform::HRESULT_FROM_WIN32(code);
}

// A label must name one direct subkey. A backslash separates path levels, so "a\b" would reach a
// key two levels down.
bool is_label(std::string_view label)
{
    return !label.empty() && label.find('\\') == std::string_view::npos;
}

bool is_ascii(std::string_view text)
{
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as less than 0x80.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names compared as the store compares them (its folded form); names of ASCII only, as the
// schema's are, without building that form.
bool same_name(std::string_view a, std::string_view b)
{
    // Sizes are compared first, which tells "port" from "ports" and keeps strncasecmp within both
    // views, as they need not end in a zero.
    if (is_ascii(a) && is_ascii(b))
        return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
    return Platform::Registry::Text::FoldName(a) == Platform::Registry::Text::FoldName(b);
}

// The value by its name; a missing one as the store answers for it.
HRESULT lookup(const stored_record& record, std::string_view name, const ValueData*& found)
{
    // On a match, found points into the record itself, so it is good only while record.values is
    // left unchanged.
    for (const auto& [stored, data] : record.values)
        if (same_name(stored, name)) {
            found = &data;
            return Platform::S_OK;
        }
    return from_store(Platform::ERROR_FILE_NOT_FOUND);
}

// The caller supplies data as the buffer and found is pointed at it, so both overloads hand back a
// pointer and the caller's buffer must outlive its use.
HRESULT lookup(const reg_record& record, std::string_view name, ValueData& data, const ValueData*& found)
{
    if (const auto rc = record.key.QueryValue(name, data, Platform::Registry::StringBytes::Utf8))
        return from_store(rc);
    found = &data;
    return Platform::S_OK;
}

// The value's bytes, as a fixed-size reader of the store sees them: a value longer than the
// buffer does not fit, a shorter one fills its start.
HRESULT fixed_from(const ValueData& data, void* buffer, std::size_t size)
{
    if (data.bytes.size() > size)
        return from_store(Platform::ERROR_MORE_DATA);
    // Zeroing first makes a short value read as if padded with high zero bytes: the two bytes 05
    // 01 decode as the number 261.
    std::memset(buffer, 0, size);
    std::memcpy(buffer, data.bytes.data(), data.bytes.size());
    return Platform::S_OK;
}

// Texts: REG_SZ only, up to the terminator, through the stored text form.
HRESULT string_from(const ValueData& data, std::string& out)
{
    if (data.type != Platform::Registry::REG_SZ)
        return Platform::E_FAIL;
    std::string stored(data.bytes.begin(), data.bytes.end());
    // Cuts at the first zero byte, so stored bytes "ab", zero, "cd" give "ab". Bytes without a
    // terminator are kept whole, because c_str() supplies one.
    stored.resize(std::strlen(stored.c_str()));
    out = decode_reg_string(stored);
    return Platform::S_OK;
}

// Goes by length and not by stored type: up to four bytes are taken as a little-endian number, and
// more fail with ERROR_MORE_DATA.
HRESULT dword_from(const ValueData& data, std::uint32_t& out)
{
    std::uint8_t bytes[4];
    const HRESULT hr = fixed_from(data, bytes, sizeof bytes);
    // The top byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted
    // by 24 does not fit a signed int.
    if (Platform::SUCCEEDED(hr))
        out = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return hr;
}

HRESULT int64_from(const ValueData& data, std::int64_t& out)
{
    std::uint8_t bytes[8];
    const HRESULT hr = fixed_from(data, bytes, sizeof bytes);
    if (Platform::SUCCEEDED(hr)) {
        std::uint64_t value = 0;
        // Starts at the last byte, the most significant one, so the bytes 02 01 followed by six
        // zeros give 258.
        for (int i = 7; i >= 0; --i)
            value = value << 8 | bytes[i];
        out = static_cast<std::int64_t>(value);
    }
    return hr;
}

// One read of either place, decoded as the reader's type says.
template <class Place, class T>
HRESULT read_typed(const Place& record, std::string_view name, T& out, HRESULT (*decode)(const ValueData&, T&))
{
    // Holds the bytes of a registry query until decode has run, since data then points at it; a
    // stored_record needs no such copy.
    ValueData queried;
    const ValueData* data = nullptr;
    HRESULT hr;
    if constexpr (std::is_same_v<Place, stored_record>)
        hr = lookup(record, name, data);
    else
        hr = lookup(record, name, queried, data);
    return Platform::FAILED(hr) ? hr : decode(*data, out);
}

// The keys of a tree read, as records below the one read first (top): they come parents
// first, depth first, so each key's parent is the last key met one level up. Only the
// ancestors of the key at hand are held, and their vectors do not grow while it is filled.
HRESULT nest(std::vector<Platform::Registry::TreeKey>& tree, stored_record& top)
{
    std::vector<stored_record*> ancestors;
    for (Platform::Registry::TreeKey& key : tree) {
        const std::size_t depth = key.path.size();
        if (depth == 0) {
            top.values = std::move(key.values);
            ancestors.assign(1, &top);
            continue;
        }
        // A key deeper than the list has no parent met so far, as when the first key is not the
        // top or a level is skipped.
        if (depth > ancestors.size())
            return from_store(Platform::ERROR_INVALID_DATA);
        // Pointers to finished siblings are dropped before emplace_back, which may reallocate the
        // vector those siblings live in.
        ancestors.resize(depth);
        stored_record& made = ancestors.back()->subkeys.emplace_back();
        made.label = std::move(key.path.back());
        made.values = std::move(key.values);
        ancestors.push_back(&made);
    }
    return Platform::S_OK;
}

} // namespace

reg_record open_configuration_root()
{
    const Key machine = Key::Root(Platform::Registry::RootKey::LocalMachine);
    reg_record root;
    // Opening comes first, so creation is tried only when the key cannot be opened. No error is
    // raised when both fail.
    if (machine.Open(configuration_root_path, root.key) != Platform::ERROR_SUCCESS)
        (void)machine.Create(configuration_root_path, root.key);
    return root;
}

HRESULT reg_read_string(const reg_record& record, std::string_view name, std::string& out)
{
    return read_typed(record, name, out, string_from);
}

HRESULT reg_read_string(const stored_record& record, std::string_view name, std::string& out)
{
    return read_typed(record, name, out, string_from);
}

HRESULT reg_write_string(const reg_record& record, std::string_view name, std::string_view text)
{
    return from_store(record.key.SetString(name, encode_reg_string(text)));
}

HRESULT reg_read_dword(const reg_record& record, std::string_view name, std::uint32_t& out)
{
    return read_typed(record, name, out, dword_from);
}

HRESULT reg_read_dword(const stored_record& record, std::string_view name, std::uint32_t& out)
{
    return read_typed(record, name, out, dword_from);
}

HRESULT reg_write_dword(const reg_record& record, std::string_view name, std::uint32_t value)
{
    return from_store(record.key.SetDword(name, value));
}

// Flags: any non-zero value is true; a failed read gives false.
template <class Place>
HRESULT read_flag(const Place& record, std::string_view name, bool& out)
{
    std::uint32_t value = 0;
    const HRESULT hr = reg_read_dword(record, name, value);
    // Unlike the other typed reads this one overwrites out on failure too, so a fallback of true
    // has to be applied after the call, going by the HRESULT.
    out = Platform::SUCCEEDED(hr) && value != 0;
    return hr;
}

HRESULT reg_read_bool(const reg_record& record, std::string_view name, bool& out)
{
    return read_flag(record, name, out);
}

HRESULT reg_read_bool(const stored_record& record, std::string_view name, bool& out)
{
    return read_flag(record, name, out);
}

HRESULT reg_write_bool(const reg_record& record, std::string_view name, bool value)
{
    return reg_write_dword(record, name, value ? 1 : 0);
}

HRESULT reg_read_int64(const reg_record& record, std::string_view name, std::int64_t& out)
{
    return read_typed(record, name, out, int64_from);
}

HRESULT reg_read_int64(const stored_record& record, std::string_view name, std::int64_t& out)
{
    return read_typed(record, name, out, int64_from);
}

HRESULT reg_write_int64(const reg_record& record, std::string_view name, std::int64_t value)
{
    std::uint8_t bytes[8];
    // Shifting an unsigned copy keeps negative values exact: -1 is stored as eight 0xFF bytes and
    // int64_from turns them back into -1.
    auto bits = static_cast<std::uint64_t>(value);
    for (auto& byte : bytes) {
        // Low byte first, whatever the byte order of the machine: 258 is stored as 02 01 and six
        // zeros.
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
    // Checked first because DeleteTree takes everything below the name, so a path or an empty name
    // must not reach it.
    if (!is_label(name))
        return from_store(Platform::ERROR_INVALID_PARAMETER);
    return from_store(record.key.DeleteTree(name));
}

bool open_node(const reg_record& parent, std::string_view name, reg_record& out)
{
    // Built apart and moved to out only on success, so a failed call leaves the caller's record as
    // it was.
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
    // Uses Open and not Create, so looking for a record never makes one. A label that is_label
    // refuses counts as not found.
    if (!is_label(label) || directory.key.Open(label, found.key) != Platform::ERROR_SUCCESS)
        return false;
    out = std::move(found);
    return true;
}

reg_record create_record(const reg_record& directory, std::string_view label)
{
    // Tested here although open_node tests it too, so that a bad label raises a constraint
    // violation and not the msc_not_found_error of node.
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
    // The names were collected beforehand, so deleting does not disturb the enumeration. A subkey
    // that cannot be deleted is passed over and the rest are still tried.
    for (const std::string& label : labels)
        (void)record.key.DeleteTree(label);
}

HRESULT read_records(const reg_record& directory, std::vector<stored_record>& records)
{
    // Emptied before the read, so a failure leaves no records of an earlier call behind.
    records.clear();
    std::vector<Platform::Registry::TreeKey> tree;
    if (const auto rc = directory.key.ReadTree(tree, Platform::Registry::StringBytes::Utf8))
        return from_store(rc);
    stored_record top;
    if (const HRESULT hr = nest(tree, top); Platform::FAILED(hr))
        return hr;
    // Only the subkeys are handed on; values stored directly in the directory key are dropped with
    // top.
    records = std::move(top.subkeys);
    return Platform::S_OK;
}

HRESULT read_record(const reg_record& record, stored_record& out)
{
    std::vector<Platform::Registry::TreeKey> tree;
    if (const auto rc = record.key.ReadTree(tree, Platform::Registry::StringBytes::Utf8))
        return from_store(rc);
    stored_record top;
    if (const HRESULT hr = nest(tree, top); Platform::FAILED(hr))
        return hr;
    out = std::move(top);
    // The top key comes with an empty path, from which nest can take no label, so the label of the
    // opened record is used.
    out.label = record.label;
    return Platform::S_OK;
}

// Searches the direct subkeys only. The pointer refers into record.subkeys and is lost when that
// vector changes; null means that no name matched.
const stored_record* find_record(const stored_record& record, std::string_view name)
{
    for (const stored_record& sub : record.subkeys)
        if (same_name(sub.label, name))
            return &sub;
    return nullptr;
}

// Removes the values only and leaves subkeys alone; as in clear_subkeys, names are gathered first
// and single failures are ignored.
void clear_values(const reg_record& record)
{
    std::vector<std::string> names;
    if (record.key.ValueNames(names) != Platform::ERROR_SUCCESS)
        return;
    for (const std::string& name : names)
        (void)record.key.DeleteValue(name);
}

} // namespace msc
