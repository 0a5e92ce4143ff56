/*
 * Holds one typed value and an optional name, with the storage class of the type code deciding
 * which field carries the value. The value setters check their input, drop the old value through
 * ClearValue and then fill in the new one; the getters check the type again and raise the same
 * mismatch error. Text and nested maps can be borrowed from the caller or held by the item, and
 * the flags record which. CopyFrom turns a borrowed value into a held one, which is how a
 * temporary item becomes fit for storing in a map.
 */
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/PropertyMap.h"

#include <cstring>
#include <utility>

namespace KELvo {

namespace {

[[noreturn]] void TypeMismatch()
{
    ThrowComErrorDescription(Platform::E_FAIL, Bstr(u"CPropertyMapItem: type mismatch"));
}

// File (12) gives 8, the text class, and BigInt (26) gives 24, the wide class.
std::uint8_t StorageClass(std::uint8_t type) { return type & TVMF_CLASS_MASK; }

} // namespace

// The node pointer and the flags move together, so a reference marked by FLAG_NODE_REFERENCE is
// released once, by the new holder.
CPropertyMapItem::CPropertyMapItem(CPropertyMapItem&& o) noexcept
    : m_type(std::exchange(o.m_type, TVMF_VT_EMPTY)),
      m_flags(std::exchange(o.m_flags, 0)),
      m_name(std::move(o.m_name)),
      m_scalar(std::exchange(o.m_scalar, 0)),
      m_text(std::move(o.m_text)),
      m_textRef(std::exchange(o.m_textRef, nullptr)),
      m_textLength(std::exchange(o.m_textLength, 0)),
      m_bytes(std::move(o.m_bytes)),
      m_wide(std::exchange(o.m_wide, 0)),
      m_node(std::exchange(o.m_node, nullptr))
{
    // A moved-from string or vector has unspecified contents; clearing makes the source a true
    // empty, unnamed item.
    o.m_name.clear();
    o.m_text.clear();
    o.m_bytes.clear();
}

CPropertyMapItem& CPropertyMapItem::operator=(CPropertyMapItem&& o) noexcept
{
    if (this != &o) {
        // Releases what this item held before the fields are overwritten. On self-assignment it
        // would wipe the source as well, hence the test above.
        Clear();
        m_type = std::exchange(o.m_type, TVMF_VT_EMPTY);
        m_flags = std::exchange(o.m_flags, 0);
        m_name = std::move(o.m_name);
        m_scalar = std::exchange(o.m_scalar, 0);
        m_text = std::move(o.m_text);
        m_textRef = std::exchange(o.m_textRef, nullptr);
        m_textLength = std::exchange(o.m_textLength, 0);
        m_bytes = std::move(o.m_bytes);
        m_wide = std::exchange(o.m_wide, 0);
        m_node = std::exchange(o.m_node, nullptr);
        o.m_name.clear();
        o.m_text.clear();
        o.m_bytes.clear();
    }
    return *this;
}

void CPropertyMapItem::SetName(const char16_t* name, std::size_t length)
{
    // The length is a 16-bit field; a longer name would be cut and could collide with
    // another, so it is refused.
    if (length > 0xFFFF)
        ThrowComErrorDescription(Platform::E_INVALIDARG, Bstr(u"Item name too long"));
    if (length == 0 || !name) {
        m_name.clear();
        m_flags &= static_cast<std::uint8_t>(~FLAG_NAME_OWNED);
        return;
    }
    m_name.assign(name, length);
    m_flags |= FLAG_NAME_OWNED;
}

void CPropertyMapItem::ClearValue()
{
    // A map set by SetNode is merely borrowed and has no flag, so it must not be released here; a
    // copy made by CopyFrom has its own reference to give back.
    if ((m_flags & FLAG_NODE_REFERENCE) && m_node)
        m_node->Release();
    m_node = nullptr;
    m_text.clear();
    m_text.shrink_to_fit();
    m_textRef = nullptr;
    m_textLength = 0;
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_scalar = 0;
    m_wide = 0;
    m_type = TVMF_VT_EMPTY;
    // Drops both value flags and keeps the name's. SetStringRef and SetNode count on this, as they
    // leave the flags untouched themselves.
    m_flags &= FLAG_NAME_OWNED;
}

void CPropertyMapItem::Clear()
{
    ClearValue();
    m_name.clear();
    m_flags = 0;
}

void CPropertyMapItem::SetScalar(std::uint8_t type, std::int32_t value)
{
    // Checked before anything is cleared, so a mismatch leaves the old value in place.
    if (StorageClass(type) != TVMF_CLASS_SCALAR)
        TypeMismatch();
    ClearValue();
    m_type = type;
    m_scalar = value;
}

void CPropertyMapItem::SetString(std::uint8_t type, const char16_t* text, std::ptrdiff_t length)
{
    if (StorageClass(type) != TVMF_CLASS_TEXT)
        TypeMismatch();
    // Copied before ClearValue because text may point into this item's own m_text; a failed
    // allocation also leaves the old value intact.
    std::u16string copy;
    if (text)
        copy.assign(text, length < 0 ? std::char_traits<char16_t>::length(text) : static_cast<std::size_t>(length));
    ClearValue();
    m_type = type;
    m_text = std::move(copy);
    m_textLength = m_text.size();
    m_flags |= FLAG_VALUE_OWNED;
}

void CPropertyMapItem::SetStringRef(std::uint8_t type, const char16_t* text, std::size_t length)
{
    if (StorageClass(type) != TVMF_CLASS_TEXT)
        TypeMismatch();
    ClearValue();
    m_type = type;
    // Without FLAG_VALUE_OWNED, GetText reads this pointer instead of m_text.
    m_textRef = text ? text : u"";
    m_textLength = text ? length : 0;
}

void CPropertyMapItem::SetData(std::uint8_t type, const void* bytes, std::size_t size)
{
    const std::uint8_t storage = StorageClass(type);
    if (storage == TVMF_CLASS_BYTES) {
        std::vector<std::uint8_t> copy;
        // Size 0 is a valid empty buffer, and bytes may then be null.
        if (size)
            copy.assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size);
        ClearValue();
        m_type = type;
        m_bytes = std::move(copy);
        m_flags |= FLAG_VALUE_OWNED;
        return;
    }
    // Float and BigInt share m_wide as raw bits: 1.0 is kept as 0x3FF0000000000000. A size other
    // than 8 falls through to the mismatch.
    if ((type == TVMF_VT_FLOAT || type == TVMF_VT_BIGINT) && size == sizeof m_wide) {
        std::uint64_t bits;
        std::memcpy(&bits, bytes, sizeof bits);
        ClearValue();
        m_type = type;
        m_wide = bits;
        m_flags |= FLAG_VALUE_OWNED;
        return;
    }
    TypeMismatch();
}

void CPropertyMapItem::SetFloat(double value)
{
    SetData(TVMF_VT_FLOAT, &value, sizeof value);
}

void CPropertyMapItem::SetBigInt(std::int64_t value)
{
    SetData(TVMF_VT_BIGINT, &value, sizeof value);
}

void CPropertyMapItem::SetNode(CPropertyMap* map)
{
    if (!map)
        TypeMismatch();
    ClearValue();
    m_type = TVMF_VT_NODE;
    m_node = map;
}

void CPropertyMapItem::CopyFrom(const CPropertyMapItem& other)
{
    if (this == &other)
        return;
    const std::uint8_t type = other.m_type;
    switch (StorageClass(type)) {
    case TVMF_CLASS_SCALAR:
        SetScalar(type, other.m_scalar);
        break;
    case TVMF_CLASS_TEXT: {
        const std::u16string_view text = other.GetText();
        SetString(type, text.data(), static_cast<std::ptrdiff_t>(text.size()));
        break;
    }
    case TVMF_CLASS_BYTES:
        SetData(type, other.m_bytes.data(), other.m_bytes.size());
        break;
    default:
        if (type == TVMF_VT_NODE) {
            if (!other.m_node)
                TypeMismatch();
            // Taken before ClearValue: if this item holds the last counted reference to the same
            // map, releasing first would destroy it.
            other.m_node->AddRef();
            ClearValue();
            m_type = TVMF_VT_NODE;
            m_node = other.m_node;
            m_flags |= FLAG_NODE_REFERENCE;
        } else if (type == TVMF_VT_FLOAT || type == TVMF_VT_BIGINT) {
            SetData(type, &other.m_wide, sizeof other.m_wide);
        } else {
            TypeMismatch();
        }
        break;
    }
}

// The view points into the item or the caller's text, so it is good until the value changes or
// that text goes away.
std::u16string_view CPropertyMapItem::GetText() const
{
    if (StorageClass(m_type) != TVMF_CLASS_TEXT)
        TypeMismatch();
    if (m_flags & FLAG_VALUE_OWNED)
        return m_text;
    return std::u16string_view(m_textRef ? m_textRef : u"", m_textLength);
}

Platform::Bstr CPropertyMapItem::GetBstr() const
{
    return Bstr(GetText());
}

std::size_t CPropertyMapItem::GetStringLength() const
{
    return GetText().size();
}

// Empty, Int and Bool share the field, so GetBool on an Int of 5 gives true.
std::int32_t CPropertyMapItem::GetScalar() const
{
    if (StorageClass(m_type) != TVMF_CLASS_SCALAR)
        TypeMismatch();
    return m_scalar;
}

bool CPropertyMapItem::GetBool() const
{
    return GetScalar() != 0;
}

double CPropertyMapItem::GetFloat() const
{
    // The exact type is tested, since a BigInt has the same storage class but its bits would make
    // a meaningless double.
    if (m_type != TVMF_VT_FLOAT)
        TypeMismatch();
    double value;
    std::memcpy(&value, &m_wide, sizeof value);
    return value;
}

std::int64_t CPropertyMapItem::GetBigInt() const
{
    if (m_type != TVMF_VT_BIGINT)
        TypeMismatch();
    return static_cast<std::int64_t>(m_wide);
}

const std::vector<std::uint8_t>& CPropertyMapItem::GetData() const
{
    if (StorageClass(m_type) != TVMF_CLASS_BYTES)
        TypeMismatch();
    return m_bytes;
}

// Refuses an item fresh from SetNode, which has no reference flag; its copy in a map passes. The
// pointer comes without an added reference, so the caller relies on the item, or another holder,
// to keep the map alive.
CPropertyMap* CPropertyMapItem::GetNode() const
{
    if (m_type != TVMF_VT_NODE || !(m_flags & FLAG_NODE_REFERENCE) || !m_node)
        TypeMismatch();
    return m_node;
}

} // namespace KELvo
