/*
 * Carries out the typed store access, checks and transactions that the record templates call. The
 * C++ type of a field's value picks the overload. Reads from a live place and from a record
 * already read share one set of templates, so both convert alike. Reads and writes hand back the
 * store's HRESULT, while the checks, the write scope and the listing throw.
 */
#include "Components/MediaServer/msc/record.h"

#include "Platform/Com/Guid.h"

#include <cstdio>

namespace msc {

std::string generated_label()
{
    const Platform::GUID g = Platform::NewGuid();
    // The format gives 8 + 4 + 4 + 8 × 2 = 32 digits, which with the terminating null fill the 33
    // characters exactly.
    char text[33];
    std::snprintf(text, sizeof text, "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace detail {

namespace {

// Place is reg_record or stored_record. The type of out selects the overload, and the read_value
// functions below are the entry points for other files.
template <class Place>
HRESULT read_place(const Place& record, std::string_view name, std::string& out)
{
    return reg_read_string(record, name, out);
}

template <class Place>
HRESULT read_place(const Place& record, std::string_view name, std::int32_t& out)
{
    // The store's dword is unsigned, so it is read into a temporary and converted: 0xFFFFFFFF
    // becomes -1. On failure out keeps its old value.
    std::uint32_t value = 0;
    const HRESULT hr = reg_read_dword(record, name, value);
    if (Platform::SUCCEEDED(hr))
        out = static_cast<std::int32_t>(value);
    return hr;
}

template <class Place>
HRESULT read_place(const Place& record, std::string_view name, std::uint32_t& out)
{
    return reg_read_dword(record, name, out);
}

template <class Place>
HRESULT read_place(const Place& record, std::string_view name, bool& out)
{
    return reg_read_bool(record, name, out);
}

template <class Place>
HRESULT read_place(const Place& record, std::string_view name, std::int64_t& out)
{
    return reg_read_int64(record, name, out);
}

} // namespace

HRESULT read_value(const reg_record& record, std::string_view name, std::string& out)
{
    return read_place(record, name, out);
}

HRESULT read_value(const stored_record& record, std::string_view name, std::string& out)
{
    return read_place(record, name, out);
}

HRESULT read_value(const reg_record& record, std::string_view name, std::int32_t& out)
{
    return read_place(record, name, out);
}

HRESULT read_value(const stored_record& record, std::string_view name, std::int32_t& out)
{
    return read_place(record, name, out);
}

HRESULT read_value(const reg_record& record, std::string_view name, std::uint32_t& out)
{
    return read_place(record, name, out);
}

HRESULT read_value(const stored_record& record, std::string_view name, std::uint32_t& out)
{
    return read_place(record, name, out);
}

HRESULT read_value(const reg_record& record, std::string_view name, bool& out)
{
    return read_place(record, name, out);
}

HRESULT read_value(const stored_record& record, std::string_view name, bool& out)
{
    return read_place(record, name, out);
}

HRESULT read_value(const reg_record& record, std::string_view name, std::int64_t& out)
{
    return read_place(record, name, out);
}

HRESULT read_value(const stored_record& record, std::string_view name, std::int64_t& out)
{
    return read_place(record, name, out);
}

HRESULT write_value(const reg_record& record, std::string_view name, const std::string& value)
{
    return reg_write_string(record, name, value);
}

HRESULT write_value(const reg_record& record, std::string_view name, std::int32_t value)
{
    // The bit pattern is kept, so -1 is stored as 0xFFFFFFFF and read_place turns it back into -1.
    return reg_write_dword(record, name, static_cast<std::uint32_t>(value));
}

HRESULT write_value(const reg_record& record, std::string_view name, std::uint32_t value)
{
    return reg_write_dword(record, name, value);
}

HRESULT write_value(const reg_record& record, std::string_view name, bool value)
{
    return reg_write_bool(record, name, value);
}

HRESULT write_value(const reg_record& record, std::string_view name, std::int64_t value)
{
    return reg_write_int64(record, name, value);
}

void check_dpattern(std::string_view text)
{
    if (!is_valid_dpattern(text))
        throw msc_error();
}

void check_telephone(std::string_view text)
{
    // Looks for the first character outside the set. "+1(23)4-5" passes, "12 34" fails for its
    // space, and an empty text passes because nothing is found.
    if (text.find_first_not_of("+-()1234567890") != std::string_view::npos)
        throw msc_error();
}

void check_label(std::string_view label)
{
    // A backslash would make the store read the label as a path below the directory.
    if (label.empty() || label.find('\\') != std::string_view::npos)
        throw msc_constraint_violation();
}

// If this throws, the body never starts; scope_ is already constructed, so its own destructor
// still runs.
write_scope::write_scope(const reg_record& record) : scope_(record.key)
{
    if (scope_.Status() != Platform::ERROR_SUCCESS)
        throw msc_error();
}

write_scope::~write_scope() = default;

// Call this last in the body: leaving the scope without it, by return or by exception, drops the
// writes.
void write_scope::commit()
{
    if (scope_.Commit() != Platform::ERROR_SUCCESS)
        throw msc_error();
}

bool open_or_create(const reg_record& parent, std::string_view name, reg_record& out, bool& created)
{
    // Built in a local so that out stays untouched when the key cannot be had. The name becomes
    // the record's label, which the initial values of a new record may use.
    reg_record opened{std::string(name), {}};
    if (parent.key.Create(name, opened.key, Platform::Registry::KEY_ALL_ACCESS, &created) != Platform::ERROR_SUCCESS)
        return false;
    out = std::move(opened);
    return true;
}

std::vector<std::string> list_names(const reg_record& directory, bool values)
{
    std::vector<std::string> names;
    // Any listing failure, whatever its code, reaches the caller as msc_not_found_error. The names
    // are not checked here; load_directory does that for each label.
    const HRESULT hr = values ? list_values(directory, names) : list_subkeys(directory, names);
    if (Platform::FAILED(hr))
        throw msc_not_found_error();
    return names;
}

} // namespace detail

} // namespace msc
