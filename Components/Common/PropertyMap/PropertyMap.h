// The property map: an ordered list of typed, optionally named values, where a value can
// itself be a map, exchanged between modules as TVMF text (XML elements named after the
// value types). Maps are reference counted and shared by the Node items that hold them.
#pragma once
#include "Components/Common/PropertyMap/Xml.h"
#include "Components/Common/Security/RCPtr.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class Variant;
}

namespace KELvo {

enum : std::uint8_t {
    TVMF_VT_EMPTY = 0,
    TVMF_VT_INT = 1,
    TVMF_VT_BOOL = 2,
    TVMF_VT_STRING = 8,
    TVMF_VT_TIME = 9,
    TVMF_VT_OBJECT = 10,
    TVMF_VT_REF = 11,
    TVMF_VT_FILE = 12,
    TVMF_VT_BINARY = 16,
    TVMF_VT_NODE = 24,
    TVMF_VT_FLOAT = 25,
    TVMF_VT_BIGINT = 26,
};

// Storage class of a type code: bits 3 and 4.
enum : std::uint8_t {
    TVMF_CLASS_MASK = 0x18,
    TVMF_CLASS_SCALAR = 0x00,
    TVMF_CLASS_TEXT = 0x08,
    TVMF_CLASS_BYTES = 0x10,
    TVMF_CLASS_WIDE = 0x18, // a nested map (24) or an 8-byte value (25, 26)
};

class CPropertyMap;

class CPropertyMapItem {
public:
    enum : std::uint8_t {
        FLAG_NAME_OWNED = 1,
        FLAG_VALUE_OWNED = 2,
        FLAG_NODE_REFERENCE = 4,
    };

    CPropertyMapItem() = default;
    CPropertyMapItem(CPropertyMapItem&& o) noexcept;
    CPropertyMapItem& operator=(CPropertyMapItem&& o) noexcept;
    CPropertyMapItem(const CPropertyMapItem&) = delete;
    CPropertyMapItem& operator=(const CPropertyMapItem&) = delete;
    ~CPropertyMapItem() { Clear(); }

    std::uint8_t Type() const { return m_type; }
    std::uint8_t Flags() const { return m_flags; }
    std::u16string_view Name() const { return m_name; }
    bool HasName() const { return !m_name.empty(); }

    // An owned copy; length 0 removes the name. Names are at most 65535 characters.
    void SetName(const char16_t* name, std::size_t length);
    void SetName(std::u16string_view name) { SetName(name.data(), name.size()); }

    // For codes of the scalar class only (Empty, Int, Bool); others are a type mismatch.
    void SetScalar(std::uint8_t type, std::int32_t value);
    void SetInt(std::int32_t value) { SetScalar(TVMF_VT_INT, value); }
    void SetBool(bool value) { SetScalar(TVMF_VT_BOOL, value ? 1 : 0); }
    // An owned copy of the text (length -1: up to the NUL; null text: empty).
    void SetString(std::uint8_t type, const char16_t* text, std::ptrdiff_t length = -1);
    void SetString(std::uint8_t type, std::u16string_view text)
    {
        SetString(type, text.data(), static_cast<std::ptrdiff_t>(text.size()));
    }
    // Refers to the caller's text, which must stay alive until the item is copied.
    void SetStringRef(std::uint8_t type, const char16_t* text, std::size_t length);
    // An owned copy of the bytes: for the byte-buffer class, or 8 bytes for Float and BigInt.
    void SetData(std::uint8_t type, const void* bytes, std::size_t size);
    void SetFloat(double value);
    void SetBigInt(std::int64_t value);
    // Makes the item a Node referring to the map without a reference of its own; the
    // copies made of it (into a map) hold one.
    void SetNode(CPropertyMap* map);
    // Copies the value (not the name): nested maps are shared, everything else copied.
    void CopyFrom(const CPropertyMapItem& other);

    Platform::Bstr GetBstr() const;
    std::size_t GetStringLength() const;
    std::u16string_view GetText() const;
    std::int32_t GetScalar() const;
    bool GetBool() const;
    double GetFloat() const;
    std::int64_t GetBigInt() const;
    const std::vector<std::uint8_t>& GetData() const;
    CPropertyMap* GetNode() const;

    // Conversions to and from Automation values.
    void ToVariant(Platform::Variant& out) const;
    void FromVariant(const Platform::Variant& value);

    // Frees whatever the item owns and zeroes it.
    void Clear();
    // Frees the value but keeps the name.
    void ClearValue();

private:
    std::uint8_t m_type = TVMF_VT_EMPTY;
    std::uint8_t m_flags = 0;
    std::u16string m_name;
    std::int32_t m_scalar = 0;
    std::u16string m_text;                 // owned text
    const char16_t* m_textRef = nullptr;   // text held by the caller
    std::size_t m_textLength = 0;
    std::vector<std::uint8_t> m_bytes;     // byte buffers
    std::uint64_t m_wide = 0;              // bits of a Float or BigInt
    CPropertyMap* m_node = nullptr;
};

class CPropertyMap : public RCPtr::RCObjectBase {
public:
    CPropertyMap() = default;
    ~CPropertyMap() override { Clear(); }

    std::size_t GetCount() const { return m_items.size(); }

    // The named item, or null; position is where it is or where it would be inserted.
    CPropertyMapItem* FindIndex(std::u16string_view name, std::size_t* position = nullptr);
    // The named item or null.
    CPropertyMapItem* FindItem(std::u16string_view name);
    // The named item; a missing one is E_INVALIDARG "Item not found: %1".
    CPropertyMapItem& GetItem(std::u16string_view name);
    // Sets the named item to a copy of the value; a new name is inserted in order.
    void SetItem(const char16_t* name, std::size_t length, const CPropertyMapItem& item);
    void SetItem(std::u16string_view name, const CPropertyMapItem& item) { SetItem(name.data(), name.size(), item); }
    // Inserts an unnamed copy; a negative index or one at or past the count appends.
    void InsertItem(std::ptrdiff_t index, const CPropertyMapItem& item);
    // Index checks raise DISP_E_BADINDEX "Invalid item index".
    CPropertyMapItem& GetAt(std::ptrdiff_t index);
    Platform::Bstr GetItemName(std::ptrdiff_t index);
    void RemoveAt(std::ptrdiff_t index);
    void RemoveItem(std::u16string_view name);
    void RemoveItem(const char16_t* name, std::size_t length) { RemoveItem(std::u16string_view(name, length)); }
    void Clear();

    // Appends the TVMF text of all items.
    void SaveXml(std::u16string& out) const;
    // Clears the map and reads items from the text; returns the characters consumed. A
    // failure leaves the items read so far.
    std::size_t LoadXml(const char16_t* text, std::size_t length);
    std::size_t LoadXml(std::u16string_view text) { return LoadXml(text.data(), text.size()); }

    // Nested maps are read and written at most this deep.
    static constexpr int kMaxDepth = CXmlReader::kMaxDepth;

private:
    void SaveLevel(std::u16string& out, int depth) const;
    void CheckIndex(std::ptrdiff_t index) const;
    void EnsureCapacity(std::size_t needed);

    // Items are owned through plain pointers so that inserting among many items is one
    // memmove of pointers rather than an item-by-item move.
    std::vector<CPropertyMapItem*> m_items;
};

using CPropertyMapPtr = RCPtr::Ptr<CPropertyMap>;

// Type names of the text form.
const char16_t* TvmfTypeName(std::uint8_t type);
std::uint8_t TvmfTypeFromName(const char16_t* name, std::size_t length);
inline std::uint8_t TvmfTypeFromName(std::u16string_view name) { return TvmfTypeFromName(name.data(), name.size()); }
// Sets the item from the unescaped content text of an element of the type.
void ParseTvmfValue(std::u16string_view text, std::uint8_t type, CPropertyMapItem& item);
// Reads items from the reader's cursor into the map (which is not cleared).
void LoadPropertyMapItems(CXmlReader& reader, CPropertyMap& map);
// LoadXml over the reader's remaining text; the cursor moves past what was consumed.
void ReadPropertyMap(CXmlReader& reader, CPropertyMap& map);
// A map written as the items inside one root element without attributes (<root>items</root>,
// or <root/> for none). Raises the reader's errors, and "Non-matching ending tag" for an end
// tag that closes another element.
CPropertyMapPtr ReadRootedPropertyMap(std::u16string_view text, std::u16string_view rootElement);

// Envelope of the XML records that carry maps.
constexpr Platform::HRESULT E_TVMF_XML_VERSION = static_cast<Platform::HRESULT>(0x80041006u);
constexpr std::int32_t kTvmfXmlVersion = 2;
void WriteVersionAttribute(CXmlWriter& writer);
// Raises 0x80041006 unless the record's version attribute is 2.
void CheckXmlVersion(const CXmlAttributes& attributes);
void WriteLongIdAttribute(CXmlWriter& writer, std::int32_t id);
std::int32_t ReadLongIdAttribute(const CXmlAttributes& attributes);

} // namespace KELvo
