/*
 * Converts the store's records to and from flat archive text and hands out conference numbers. The
 * text carries no field names, so each Read must take values in exactly the order its Write put
 * them. Id sets and member records start with a count, and a conference record ends with its
 * member id set. Reading an id set goes through Insert, which rebuilds the highest number that
 * NextNumber relies on.
 */
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceRecords.h"

#include "Platform/Com/Guid.h"

#include <algorithm>
#include <cstdio>

namespace KELvo::Conferences {

namespace {

// These tags are part of the stored text; changing them would make existing records read wrongly.
constexpr std::int32_t kTagInteger = 0;
constexpr std::int32_t kTagString = 1;
constexpr std::int32_t kNumbers = 1000;

// The value of the leading decimal digits, 0 without any; held below 2^31.
std::int32_t LeadingNumber(std::u16string_view id)
{
    std::int64_t value = 0;
    for (char16_t c : id) {
        if (c < u'0' || c > u'9') break;
        // The 64-bit value leaves room for one more digit before clamping: 2147483647 * 10 + 9
        // would overflow 32 bits. A braced GUID starts with no digit and gives 0.
        value = std::min<std::int64_t>(value * 10 + (c - u'0'), INT32_MAX);
    }
    return static_cast<std::int32_t>(value);
}

std::u16string NumberText(std::int32_t n)
{
    char text[16];
    // Padding to three digits makes text order equal numeric order for 0 to 999: "007" sorts
    // before "010".
    std::snprintf(text, sizeof text, "%03d", n);
    return Platform::Utf8ToUtf16(text);
}

} // namespace

void WriteVariant(CTextArchive& archive, const Variant& value)
{
    Variant plain;
    if ((value.Type() & ~Platform::VT_BYREF) == Platform::VT_BSTR && Platform::SUCCEEDED(value.Dereference(&plain))) {
        archive.WriteInt(kTagString);
        archive.WriteString(plain.Str().View());
        return;
    }
    Variant number;
    archive.WriteInt(kTagInteger);
    // A value that does not convert is stored as 0, so that the tag is still followed by a value
    // and later fields stay aligned.
    archive.WriteInt(Platform::SUCCEEDED(Platform::ChangeType(number, value, Platform::VT_I4)) ? number.I4() : 0);
}

Variant ReadVariant(CTextArchive& archive)
{
    if (archive.ReadInt() == kTagString) return Variant(Bstr(archive.ReadString()));
    return Variant(archive.ReadInt());
}

bool CIdSet::Insert(std::u16string id)
{
    // Taken before id is moved into the set.
    const std::int32_t number = LeadingNumber(id);
    if (!m_ids.insert(std::move(id)).second) return false;
    m_highest = std::max(m_highest, number);
    return true;
}

std::u16string CIdSet::NextNumber()
{
    // One above the highest value cannot be in the set yet. An empty set has -1 and gives "000";
    // 000, 001 and 007 give "008".
    if (m_highest < kNumbers - 1) {
        std::u16string number = NumberText(m_highest + 1);
        Insert(number);
        return number;
    }
    // With 999 in use the gaps are filled from below: 000, 002 and 999 give "001". Insert both
    // tests a number and takes it.
    for (std::int32_t n = 0; n < kNumbers; ++n) {
        std::u16string number = NumberText(n);
        if (Insert(number)) return number;
    }
    return {};
}

std::u16string CIdSet::NewGuidId()
{
    std::u16string id = Platform::GuidToString16(Platform::NewGuid());
    Insert(id);
    return id;
}

void CIdSet::Write(CTextArchive& archive) const
{
    archive.WriteInt(static_cast<std::int32_t>(m_ids.size()));
    for (const auto& id : m_ids) archive.WriteString(id);
}

void CIdSet::Read(CTextArchive& archive)
{
    m_ids.clear();
    // Reset so that numbers deleted before the text was written no longer count.
    m_highest = -1;
    for (std::size_t n = archive.ReadCount(); n > 0; --n) Insert(archive.ReadString());
}

void CMemberProperties::SetString(std::int32_t number, std::u16string_view value)
{
    m_values[number] = Variant(Bstr(value));
}

void CMemberProperties::SetInt(std::int32_t number, std::int32_t value) { m_values[number] = Variant(value); }

// The pointer refers into the map and is invalid once Read clears it.
const Variant* CMemberProperties::Find(std::int32_t number) const
{
    auto it = m_values.find(number);
    return it == m_values.end() ? nullptr : &it->second;
}

bool CMemberProperties::HasString(std::int32_t number) const
{
    const Variant* value = Find(number);
    return value && value->Type() == Platform::VT_BSTR;
}

std::u16string CMemberProperties::String(std::int32_t number) const
{
    return HasString(number) ? std::u16string(Find(number)->Str().View()) : std::u16string();
}

std::int32_t CMemberProperties::Int(std::int32_t number) const
{
    const Variant* value = Find(number);
    // No conversion: a string "5" gives 0 here.
    return value && value->Type() == Platform::VT_I4 ? value->I4() : 0;
}

void CMemberProperties::Write(CTextArchive& archive) const
{
    archive.WriteInt(static_cast<std::int32_t>(m_values.size()));
    for (const auto& [number, value] : m_values) {
        archive.WriteInt(number);
        WriteVariant(archive, value);
    }
}

void CMemberProperties::Read(CTextArchive& archive)
{
    m_values.clear();
    for (std::size_t n = archive.ReadCount(); n > 0; --n) {
        // Read in its own statement, since the order in which call arguments are evaluated is not
        // fixed. The value is consumed even when emplace drops a repeated number, so the next
        // entry starts in the right place.
        const std::int32_t number = archive.ReadInt();
        m_values.emplace(number, ReadVariant(archive));
    }
}

void CConferenceInfo::Write(CTextArchive& archive) const
{
    archive.WriteString(Title);
    archive.WriteString(Date);
    archive.WriteInt(Duration);
    archive.WriteString(PIN);
    archive.WriteString(HostPIN);
    archive.WriteString(TaskId);
    m_Members.Write(archive);
}

void CConferenceInfo::Read(CTextArchive& archive)
{
    // Same order as in Write; swapping PIN and HostPIN in just one of them would exchange the
    // codes without any error.
    Title = archive.ReadString();
    Date = archive.ReadString();
    Duration = archive.ReadInt();
    PIN = archive.ReadString();
    HostPIN = archive.ReadString();
    TaskId = archive.ReadString();
    m_Members.Read(archive);
}

} // namespace KELvo::Conferences
