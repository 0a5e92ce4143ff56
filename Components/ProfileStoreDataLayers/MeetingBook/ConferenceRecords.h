// The records of the conference store and their archive texts ('|'-separated, written with
// CTextArchive):
//   id set             count, then each id as a string in sorted order: "2|3|000|3|001|"
//   member record      count, then number and value of each entry by number:
//                      "2|1|1|3|Ann|3|0|65535|" (Name "Ann", Rights 65535)
//   conference record  Title, Date, Duration, PIN, HostPIN, TaskId, then the member ids
// A value is tagged 1 and written as a string when it is one, else tagged 0 and written as
// the integer it converts to. Reading never fails: a record cut short reads as empty fields,
// and of two entries with the same key the first is kept.
#pragma once
#include "Components/Common/StateArchive/TextArchive.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace KELvo::Conferences {

using Platform::Bstr;
using Platform::Variant;

// Values of the archive: a string (VT_BSTR, also by reference) or a 32-bit integer.
void WriteVariant(CTextArchive& archive, const Variant& value);
Variant ReadVariant(CTextArchive& archive);

// Ids without duplicates, sorted by UTF-16 code units (a prefix first).
class CIdSet {
public:
    bool Contains(std::u16string_view id) const { return m_ids.contains(std::u16string(id)); }
    // False when the id was there already.
    bool Insert(std::u16string id);
    // False when the id was not there.
    bool Delete(std::u16string_view id) { return m_ids.erase(std::u16string(id)) != 0; }
    void Clear() { m_ids.clear(); }
    std::size_t Size() const { return m_ids.size(); }
    const std::set<std::u16string>& Ids() const { return m_ids; }

    // As a conference set: the largest number in use, the value of each id's leading digits
    // (0 without any); -1 for an empty set.
    std::int32_t Highest() const { return m_highest; }

    // A free conference number in "%03d" form, inserted: one above the highest while that is
    // at most 999, else the lowest free one; empty when all 1000 are in use.
    std::u16string NextNumber();
    // A new member id, a braced GUID, inserted.
    std::u16string NewGuidId();

    void Write(CTextArchive& archive) const;
    void Read(CTextArchive& archive);

private:
    std::set<std::u16string> m_ids;
    std::int32_t m_highest = -1;
};

// The property numbers of a member record.
enum MemberProperty : std::int32_t {
    kMemberName = 1,
    kMemberEmail = 2,
    kMemberRights = 3,
    kMemberNotificationType = 4,
    kMemberType = 5,
};

// The rights value of a conference's creator.
inline constexpr std::int32_t kCreatorRights = 0xFFFF;

class CMemberProperties {
public:
    void SetString(std::int32_t number, std::u16string_view value);
    void SetInt(std::int32_t number, std::int32_t value);
    // The entry when it holds that kind of value, else an empty string / 0.
    std::u16string String(std::int32_t number) const;
    std::int32_t Int(std::int32_t number) const;
    bool HasString(std::int32_t number) const;
    const Variant* Find(std::int32_t number) const;

    void Write(CTextArchive& archive) const;
    void Read(CTextArchive& archive);

private:
    std::map<std::int32_t, Variant> m_values;
};

struct CConferenceInfo {
    std::u16string Title;
    std::u16string Date; // the schedule's description text
    std::int32_t Duration = 0; // minutes of one occurrence
    std::u16string PIN;
    std::u16string HostPIN;
    std::u16string TaskId; // the scheduler's task; empty while there is none
    CIdSet m_Members;

    void Write(CTextArchive& archive) const;
    void Read(CTextArchive& archive);
};

// A record's archive text, and a record read from one.
template <class Record>
Bstr EncodeRecord(const Record& record)
{
    CTextArchive archive;
    record.Write(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}
template <class Record>
Record DecodeRecord(std::u16string_view text)
{
    CTextArchive archive(text);
    Record record;
    record.Read(archive);
    return record;
}

} // namespace KELvo::Conferences
