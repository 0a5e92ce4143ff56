/*
 * Gives callers typed access to the settings store through a handle that pairs a shared hive with
 * a key id, an access mask and a saved error. A call first tests the handle with Check, then turns
 * names, paths and data into the stored form, and passes the id to the hive, which runs the
 * transaction. Handles start at Root, and Open and Create derive further ones that share the same
 * hive. Text is held as UTF-8 with its terminators and integers as little-endian bytes, so readers
 * test type and shape before decoding. WriteScope groups several calls into one transaction, and
 * must be committed before it is destroyed or its writes are rolled back.
 */
#include "Platform/Registry/Key.h"

#include "Platform/Registry/Hive.h"
#include "Platform/Registry/KeyPath.h"
#include "Platform/Registry/Text.h"
#include "Platform/Registry/ValueEncoding.h"

#include <cstdio>
#include <cstring>

namespace Platform::Registry {

namespace {

// The length is passed explicitly, so zero bytes inside the data are kept rather than ending the
// string.
std::string AsString(std::span<const std::uint8_t> bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<std::uint8_t> AsBytes(const std::string& s)
{
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Starts at the last byte and shifts earlier ones in below it: the bytes 34 12 give 0x12, then
// 0x1234. The result holds eight bytes at most, so callers make sure of a size of 4 or 8 first.
std::uint64_t LittleEndian(const std::string& data)
{
    std::uint64_t v = 0;
    for (std::size_t i = data.size(); i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(data[i]);
    return v;
}

// The inverse of LittleEndian: 0x1234 with size 4 becomes 34 12 00 00. The size must not exceed 8,
// since a shift of 64 bits or more is undefined.
std::string LittleEndianBytes(std::uint64_t v, std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Decides what counts as readable text, both for QueryString and as the accept test of
// QueryOrCreateString. Data flagged raw16 is refused even when its type is a string type.
bool IsTextValue(const StoredValue& v)
{
    return (v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !v.raw16;
}

// Cuts at the first NUL, so "ab\0cd\0" reads as "ab". Data with no NUL is returned whole, because
// find then gives npos and substr takes everything.
std::string TextOf(const StoredValue& v)
{
    return v.data.substr(0, v.data.find('\0'));
}

} // namespace

// Does not report failure directly: the returned key carries the error, and Check hands it back
// from the first operation tried. The hive and id are filled in only when both lookups succeeded,
// so a failed key never holds a hive.
Key Key::Root(RootKey root)
{
    Key key;
    key.access_ = KEY_ALL_ACCESS;
    std::shared_ptr<Hive> hive;
    LONG rc = Hive::Get(root, hive);
    std::int64_t id = 0;
    if (rc == ERROR_SUCCESS)
        rc = hive->RootId(root, id);
    if (rc != ERROR_SUCCESS) {
        key.error_ = rc;
        return key;
    }
    key.hive_ = std::move(hive);
    key.id_ = id;
    return key;
}

// Drops only this handle's share of the hive; other keys on it keep working. A saved Root error is
// cleared too, so later operations give ERROR_INVALID_HANDLE instead.
void Key::Close()
{
    hive_.reset();
    id_ = 0;
    access_ = 0;
    error_ = ERROR_SUCCESS;
}

// The saved error is tested before the missing hive, since a key from a failed Root has both and
// the caller should learn the real cause.
LONG Key::Check(REGSAM needed) const
{
    if (error_ != ERROR_SUCCESS)
        return error_;
    if (!hive_)
        return ERROR_INVALID_HANDLE;
    // Every needed bit must be present, not just one of them. With needed 0 this test passes for
    // any mask, so Check(0) asks only whether the handle is usable.
    if ((access_ & needed) != needed)
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

LONG Key::Get(std::string_view name, StoredValue& v) const
{
    if (LONG rc = Check(0); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = CheckValueName(name); rc != ERROR_SUCCESS)
        return rc;
    return hive_->GetValue(id_, name, v);
}

// The new handle gets the access asked for here, not the mask of this key. On failure `out` is
// left as it was.
LONG Key::Open(std::string_view path, Key& out, REGSAM access) const
{
    if (LONG rc = Check(0); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string> parts;
    if (LONG rc = SplitKeyPath(path, parts); rc != ERROR_SUCCESS)
        return rc;
    std::int64_t id = 0;
    if (LONG rc = hive_->OpenPath(id_, parts, id); rc != ERROR_SUCCESS)
        return rc;
    // Built apart and moved into `out` last, so `out` may be this very key: its hive and id have
    // been read before they are replaced.
    Key key;
    key.hive_ = hive_;
    key.id_ = id;
    key.access_ = access;
    out = std::move(key);
    return ERROR_SUCCESS;
}

// Needs KEY_CREATE_SUB_KEY even when the path already exists, as that is not known until the hive
// has looked. `created` may be null; on failure neither it nor `out` is changed.
LONG Key::Create(std::string_view path, Key& out, REGSAM access, bool* created) const
{
    if (LONG rc = Check(KEY_CREATE_SUB_KEY); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string> parts;
    if (LONG rc = SplitKeyPath(path, parts); rc != ERROR_SUCCESS)
        return rc;
    std::int64_t id = 0;
    bool isNew = false;
    if (LONG rc = hive_->CreatePath(id_, parts, id, isNew); rc != ERROR_SUCCESS)
        return rc;
    if (created)
        *created = isNew;
    Key key;
    key.hive_ = hive_;
    key.id_ = id;
    key.access_ = access;
    out = std::move(key);
    return ERROR_SUCCESS;
}

LONG Key::QueryString(std::string_view name, std::string& out) const
{
    StoredValue v;
    if (LONG rc = Get(name, v); rc != ERROR_SUCCESS)
        return rc;
    if (!IsTextValue(v))
        return ERROR_INVALID_DATA;
    out = TextOf(v);
    return ERROR_SUCCESS;
}

// Splits the data at its NULs. For "a\0bc\0\0" it takes "a" from 0 to 1, "bc" from 2 to 4, then
// finds an empty string at 5 and stops.
LONG Key::QueryMultiString(std::string_view name, std::vector<std::string>& out) const
{
    StoredValue v;
    if (LONG rc = Get(name, v); rc != ERROR_SUCCESS)
        return rc;
    if (v.type != REG_MULTI_SZ || v.raw16)
        return ERROR_INVALID_DATA;
    // Cleared only once the value has been read and accepted, so a failed call leaves the caller's
    // list alone.
    out.clear();
    std::size_t start = 0;
    while (start < v.data.size()) {
        std::size_t end = v.data.find('\0', start);
        // A last item without a terminator runs to the end of the data; `start` then lands past
        // the end and the loop finishes.
        if (end == std::string::npos)
            end = v.data.size();
        if (end == start)
            break; // the empty string ends the list
        out.push_back(v.data.substr(start, end - start));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

LONG Key::QueryDword(std::string_view name, std::uint32_t& out) const
{
    StoredValue v;
    if (LONG rc = Get(name, v); rc != ERROR_SUCCESS)
        return rc;
    // The type alone is not enough: Put does not tie the size to the type, so a REG_DWORD written
    // through SetValue can have another length.
    if (v.type != REG_DWORD || v.data.size() != 4)
        return ERROR_INVALID_DATA;
    out = static_cast<std::uint32_t>(LittleEndian(v.data));
    return ERROR_SUCCESS;
}

LONG Key::QueryQword(std::string_view name, std::uint64_t& out) const
{
    StoredValue v;
    if (LONG rc = Get(name, v); rc != ERROR_SUCCESS)
        return rc;
    if (v.type != REG_QWORD || v.data.size() != 8)
        return ERROR_INVALID_DATA;
    out = LittleEndian(v.data);
    return ERROR_SUCCESS;
}

LONG Key::QueryBinary(std::string_view name, std::vector<std::uint8_t>& out) const
{
    StoredValue v;
    if (LONG rc = Get(name, v); rc != ERROR_SUCCESS)
        return rc;
    if (v.type != REG_BINARY)
        return ERROR_INVALID_DATA;
    out = AsBytes(v.data);
    return ERROR_SUCCESS;
}

// Accepts whatever type is stored and reports it beside the bytes; `form` decides only how strings
// are encoded for the caller.
LONG Key::QueryValue(std::string_view name, ValueData& out, StringBytes form) const
{
    StoredValue v;
    if (LONG rc = Get(name, v); rc != ERROR_SUCCESS)
        return rc;
    out.type = v.type;
    out.bytes = AsBytes(form == StringBytes::Utf16 ? ToUtf16Bytes(v) : ToUtf8Bytes(v));
    return ERROR_SUCCESS;
}

// The common path of the setters. `givenSize` is the size the limit applies to, which can differ
// from data.size(): text is stored as UTF-8 but measured as UTF-16, and SetValue counts the bytes
// it was handed before conversion.
LONG Key::Put(std::string_view name, DWORD type, std::string data, bool raw16, std::size_t givenSize) const
{
    if (LONG rc = Check(KEY_SET_VALUE); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = CheckValueName(name); rc != ERROR_SUCCESS)
        return rc;
    if (givenSize > kMaxValueDataSize)
        return ERROR_INVALID_PARAMETER;
    StoredValue v;
    v.type = type;
    v.data = std::move(data);
    v.raw16 = raw16;
    return hive_->SetValue(id_, name, v);
}

// The terminator is stored and counted: "ab" becomes three UTF-16 units, so 6 bytes are held
// against the limit. The text is checked before the handle, so invalid UTF-8 on a closed key gives
// ERROR_NO_UNICODE_TRANSLATION.
LONG Key::SetString(std::string_view name, std::string_view text) const
{
    if (!Text::IsValidUtf8(text))
        return ERROR_NO_UNICODE_TRANSLATION;
    std::string data(text);
    data.push_back('\0');
    // Measured before the text moves into the call, whose arguments may be evaluated in any order.
    const std::size_t size = 2 * Text::Utf16Length(data);
    return Put(name, REG_SZ, std::move(data), false, size);
}

LONG Key::SetExpandString(std::string_view name, std::string_view text) const
{
    if (!Text::IsValidUtf8(text))
        return ERROR_NO_UNICODE_TRANSLATION;
    std::string data(text);
    data.push_back('\0');
    // Measured before the text moves into the call, whose arguments may be evaluated in any order.
    const std::size_t size = 2 * Text::Utf16Length(data);
    return Put(name, REG_EXPAND_SZ, std::move(data), false, size);
}

// Writes each item with its NUL and one more to end the list: {"a", "bc"} becomes "a\0bc\0\0", and
// an empty list a single NUL, which reads back as empty.
LONG Key::SetMultiString(std::string_view name, const std::vector<std::string>& items) const
{
    std::string data;
    for (const auto& item : items) {
        // An empty item would read back as the end of the list and hide those after it, and an
        // inner NUL would split one item in two.
        if (item.empty() || item.find('\0') != std::string::npos)
            return ERROR_INVALID_PARAMETER;
        if (!Text::IsValidUtf8(item))
            return ERROR_NO_UNICODE_TRANSLATION;
        data += item;
        data.push_back('\0');
    }
    data.push_back('\0');
    // Measured before the text moves into the call, whose arguments may be evaluated in any order.
    const std::size_t size = 2 * Text::Utf16Length(data);
    return Put(name, REG_MULTI_SZ, std::move(data), false, size);
}

LONG Key::SetDword(std::string_view name, std::uint32_t value) const
{
    return Put(name, REG_DWORD, LittleEndianBytes(value, 4), false, 4);
}

LONG Key::SetQword(std::string_view name, std::uint64_t value) const
{
    return Put(name, REG_QWORD, LittleEndianBytes(value, 8), false, 8);
}

LONG Key::SetBinary(std::string_view name, std::span<const std::uint8_t> bytes) const
{
    return Put(name, REG_BINARY, AsString(bytes), false, bytes.size());
}

LONG Key::SetValue(std::string_view name, DWORD type, std::span<const std::uint8_t> bytes, StringBytes form) const
{
    StoredValue v = form == StringBytes::Utf16 ? FromUtf16Bytes(type, AsString(bytes)) : FromUtf8Bytes(type, AsString(bytes));
    // Moving the data out leaves v.raw16 intact, so the order in which the arguments are evaluated
    // does not matter here.
    return Put(name, type, std::move(v.data), v.raw16, bytes.size());
}

// Asks for KEY_SET_VALUE up front, even if the value turns out to exist, because the call may have
// to write. A REG_EXPAND_SZ value is accepted and returned unexpanded; a value of a non-text type
// is replaced by the default.
LONG Key::QueryOrCreateString(std::string_view name, std::string_view def, std::string& out) const
{
    if (LONG rc = Check(KEY_SET_VALUE); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = CheckValueName(name); rc != ERROR_SUCCESS)
        return rc;
    if (!Text::IsValidUtf8(def))
        return ERROR_NO_UNICODE_TRANSLATION;
    // Adds the NUL as a char; appending it as a string literal would add nothing.
    StoredValue d{REG_SZ, std::string(def) + '\0', false};
    StoredValue v;
    if (LONG rc = hive_->QueryOrCreate(id_, name, IsTextValue, d, v); rc != ERROR_SUCCESS)
        return rc;
    out = TextOf(v);
    return ERROR_SUCCESS;
}

LONG Key::QueryOrCreateDword(std::string_view name, std::uint32_t def, std::uint32_t& out) const
{
    if (LONG rc = Check(KEY_SET_VALUE); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = CheckValueName(name); rc != ERROR_SUCCESS)
        return rc;
    StoredValue d{REG_DWORD, LittleEndianBytes(def, 4), false};
    StoredValue v;
    // A REG_DWORD of the wrong length is replaced by the default like one of another type, so the
    // decoding below always has four bytes.
    auto accept = [](const StoredValue& s) { return s.type == REG_DWORD && s.data.size() == 4; };
    if (LONG rc = hive_->QueryOrCreate(id_, name, accept, d, v); rc != ERROR_SUCCESS)
        return rc;
    out = static_cast<std::uint32_t>(LittleEndian(v.data));
    return ERROR_SUCCESS;
}

LONG Key::QueryOrCreateQword(std::string_view name, std::uint64_t def, std::uint64_t& out) const
{
    if (LONG rc = Check(KEY_SET_VALUE); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = CheckValueName(name); rc != ERROR_SUCCESS)
        return rc;
    StoredValue d{REG_QWORD, LittleEndianBytes(def, 8), false};
    StoredValue v;
    auto accept = [](const StoredValue& s) { return s.type == REG_QWORD && s.data.size() == 8; };
    if (LONG rc = hive_->QueryOrCreate(id_, name, accept, d, v); rc != ERROR_SUCCESS)
        return rc;
    out = LittleEndian(v.data);
    return ERROR_SUCCESS;
}

LONG Key::DeleteValue(std::string_view name) const
{
    if (LONG rc = Check(KEY_SET_VALUE); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = CheckValueName(name); rc != ERROR_SUCCESS)
        return rc;
    return hive_->DeleteValue(id_, name);
}

LONG Key::DeleteSubKey(std::string_view path) const
{
    if (LONG rc = Check(0); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string> parts;
    if (LONG rc = SplitKeyPath(path, parts); rc != ERROR_SUCCESS)
        return rc;
    return hive_->DeleteKey(id_, parts, false);
}

// An empty path empties this key but keeps it, and needs KEY_SET_VALUE. It is handled apart
// because DeleteKey, given no parts, would remove the key itself. A named path deletes that key
// with everything below it.
LONG Key::DeleteTree(std::string_view path) const
{
    if (path.empty()) {
        if (LONG rc = Check(KEY_SET_VALUE); rc != ERROR_SUCCESS)
            return rc;
        return hive_->DeleteContents(id_);
    }
    if (LONG rc = Check(0); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string> parts;
    if (LONG rc = SplitKeyPath(path, parts); rc != ERROR_SUCCESS)
        return rc;
    return hive_->DeleteKey(id_, parts, true);
}

// Each call is an operation of its own, so another writer can shift the indexes between two calls.
// SubKeyNames, ReadTree or a WriteScope around the loop avoids that.
LONG Key::EnumSubKey(DWORD index, std::string& name, std::uint64_t* lastWrite) const
{
    if (LONG rc = Check(0); rc != ERROR_SUCCESS)
        return rc;
    return hive_->EnumKey(id_, index, name, lastWrite);
}

LONG Key::EnumValue(DWORD index, std::string& name, ValueData* data, StringBytes form) const
{
    if (LONG rc = Check(0); rc != ERROR_SUCCESS)
        return rc;
    StoredValue v;
    // The hive is asked for the value only when the caller wants it; a null `data` lists names
    // alone.
    if (LONG rc = hive_->EnumValue(id_, index, name, data ? &v : nullptr); rc != ERROR_SUCCESS)
        return rc;
    if (data) {
        data->type = v.type;
        data->bytes = AsBytes(form == StringBytes::Utf16 ? ToUtf16Bytes(v) : ToUtf8Bytes(v));
    }
    return ERROR_SUCCESS;
}

LONG Key::SubKeyNames(std::vector<std::string>& names) const
{
    if (LONG rc = Check(0); rc != ERROR_SUCCESS)
        return rc;
    return hive_->SubKeyNames(id_, names);
}

LONG Key::ValueNames(std::vector<std::string>& names) const
{
    if (LONG rc = Check(0); rc != ERROR_SUCCESS)
        return rc;
    return hive_->ValueNames(id_, names);
}

// The hive reads the whole tree in one transaction; encoding the strings happens afterwards,
// outside it. The result is cleared first, so unlike most queries here a failure leaves it empty.
LONG Key::ReadTree(std::vector<TreeKey>& tree, StringBytes form) const
{
    tree.clear();
    if (LONG rc = Check(0); rc != ERROR_SUCCESS)
        return rc;
    std::vector<StoredTreeKey> stored;
    if (LONG rc = hive_->ReadTree(id_, stored); rc != ERROR_SUCCESS)
        return rc;
    tree.reserve(stored.size());
    for (StoredTreeKey& key : stored) {
        TreeKey& out = tree.emplace_back();
        out.path = std::move(key.path);
        for (const auto& [name, v] : key.values) {
            const std::string bytes = form == StringBytes::Utf16 ? ToUtf16Bytes(v) : ToUtf8Bytes(v);
            out.values.emplace_back(name, ValueData{v.type, AsBytes(bytes)});
        }
    }
    return ERROR_SUCCESS;
}

LONG Key::LastWriteTime(std::uint64_t& fileTime) const
{
    KeyInfo info;
    if (LONG rc = QueryInfo(info); rc != ERROR_SUCCESS)
        return rc;
    fileTime = info.lastWrite;
    return ERROR_SUCCESS;
}

LONG Key::QueryInfo(KeyInfo& info) const
{
    if (LONG rc = Check(0); rc != ERROR_SUCCESS)
        return rc;
    return hive_->Info(id_, info);
}

// The empty string is reached only for a number outside the enumeration. The results are literals,
// so the caller never frees them.
const char* RootName(RootKey root)
{
    switch (root) {
    case RootKey::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case RootKey::CurrentUser:
        return "HKEY_CURRENT_USER";
    case RootKey::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    }
    return "";
}

// Matches long and short names after folding, against literals in upper case. An unknown name
// gives false and leaves `root` unchanged.
bool ParseRootName(std::string_view name, RootKey& root)
{
    std::string folded = Text::FoldName(name);
    if (folded == "HKEY_LOCAL_MACHINE" || folded == "HKLM")
        root = RootKey::LocalMachine;
    else if (folded == "HKEY_CLASSES_ROOT" || folded == "HKCR")
        root = RootKey::ClassesRoot;
    else if (folded == "HKEY_CURRENT_USER" || folded == "HKCU")
        root = RootKey::CurrentUser;
    else
        return false;
    return true;
}

namespace {
struct TypeNameEntry {
    DWORD type;
    const char* name;
};
// Serves both directions, so a type added here can be printed and parsed. Names must be in folded
// form, since ParseTypeName folds only its input.
constexpr TypeNameEntry kTypeNames[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
    {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};
} // namespace

// A type outside the table is shown by number: 0x20 gives "REG_0x20". ParseTypeName does not read
// that form back.
std::string TypeName(DWORD type)
{
    for (const auto& e : kTypeNames)
        if (e.type == type)
            return e.name;
    char buf[32];
    std::snprintf(buf, sizeof buf, "REG_0x%X", type);
    return buf;
}

bool ParseTypeName(std::string_view name, DWORD& type)
{
    std::string folded = Text::FoldName(name);
    for (const auto& e : kTypeNames)
        if (folded == e.name) {
            type = e.type;
            return true;
        }
    return false;
}

// Codes without a text of their own keep their number, so 1234 gives "Error 1234.".
std::string ErrorText(LONG error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The key or value does not exist.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The key is not open.";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "Not enough memory.";
    case ERROR_INVALID_DATA:
        return "The value is not of the type asked for.";
    case ERROR_INVALID_PARAMETER:
        return "A name or the data is invalid or too long.";
    case ERROR_BAD_PATHNAME:
        return "The key path is malformed.";
    case ERROR_MORE_DATA:
        return "The buffer is too small for the data.";
    case ERROR_NO_MORE_ITEMS:
        return "No more items.";
    case ERROR_BADDB:
        return "The settings database is damaged or of a newer version.";
    case ERROR_CANTOPEN:
        return "The settings database cannot be opened.";
    case ERROR_CANTWRITE:
        return "The settings database cannot be written.";
    case ERROR_KEY_DELETED:
        return "The key has been deleted.";
    case ERROR_NO_UNICODE_TRANSLATION:
        return "The text is not valid Unicode.";
    case ERROR_BUSY:
        return "The settings database is busy.";
    default:
        return "Error " + std::to_string(error) + ".";
    }
}

WriteScope::WriteScope(const Key& key)
{
    status_ = key.Check(0);
    if (status_ != ERROR_SUCCESS)
        return;
    // Kept even if BeginScope fails: the thread's operations then give its error until EndScope,
    // which Commit or the destructor still has to call.
    hive_ = key.hive_;
    status_ = hive_->BeginScope();
}

// Leaving without Commit, by an early return or an exception, rolls the scope back; for an inner
// scope it dooms the outermost one as well.
WriteScope::~WriteScope()
{
    if (hive_ && !ended_)
        (void)hive_->EndScope(false);
}

LONG WriteScope::Commit()
{
    // No hive means the key failed its check and no scope began, so the constructor's error is the
    // answer.
    if (!hive_)
        return status_;
    if (ended_)
        return ERROR_INVALID_HANDLE;
    // Set before the call, so that a failed commit is not followed by a second EndScope from the
    // destructor, which could end an enclosing scope.
    ended_ = true;
    return hive_->EndScope(true);
}

// A closed or failed key gives false, the same answer as a count that cannot be relied on, so
// callers need no separate case for it.
bool Key::ChangeStamp(std::uint64_t& stamp) const
{
    return hive_ && error_ == ERROR_SUCCESS && hive_->ChangeStamp(stamp);
}

} // namespace Platform::Registry
