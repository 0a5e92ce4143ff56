/*
 * Turns a rule set into its stored text and back. Pack and Unpack walk the eight lists in the same
 * fixed order and leave the fields to the record classes, which call back into the Read and Write
 * primitives here. All of them share m_text, and reading moves m_pos through it. A field that
 * cannot be read throws CPackerFault, which Unpack catches and reports as a position, so the
 * exception does not reach its caller.
 */
#include "Components/ProfileStoreDataLayers/PersonalRulesData/Packer.h"

#include "Components/ProfileStoreDataLayers/PersonalRulesData/RuleSet.h"

#include <limits>

namespace KELvo::PersonalRules {

namespace {

constexpr char16_t kFieldEnd = u'#';
constexpr char16_t kNameOpen = u'<';
constexpr char16_t kNameClose = u'>';
constexpr std::size_t kMaxNameLength = 99;

void AppendAscii(std::u16string& out, const std::string& text)
{
    out.append(text.begin(), text.end());
}

} // namespace

// The relation is not transitive: a version 10 reader takes 4, and a version 4 reader takes 3, but
// a version 10 reader does not take 3.
bool CProfileStorePacker::Compatible(unsigned reader, unsigned text)
{
    // Version 4 added the second form of forward numbers to version 3; version 10 changed
    // nothing a version 4 text lacks.
    return text == reader || (reader == 10 && text == 4) || (reader == 4 && text == 3);
}

// The caller passes the start of its field because m_pos has already moved past the value; the
// fault should name the field and not its end.
void CProfileStorePacker::SkipSeparator(std::size_t fieldStart)
{
    if (AtEnd() || Peek() != kFieldEnd) throw CPackerFault{fieldStart};
    ++m_pos;
}

bool CProfileStorePacker::ReadBool()
{
    const std::size_t start = m_pos;
    if (AtEnd() || (Peek() != u'0' && Peek() != u'1')) throw CPackerFault{start};
    const bool value = Peek() == u'1';
    ++m_pos;
    SkipSeparator(start);
    return value;
}

std::int32_t CProfileStorePacker::ReadLong()
{
    const std::size_t start = m_pos;
    bool negative = false;
    if (!AtEnd() && Peek() == u'-') {
        negative = true;
        ++m_pos;
    }
    // Wider than the result, so the range test below runs before anything can overflow.
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (!AtEnd() && Peek() >= u'0' && Peek() <= u'9') {
        value = value * 10 + (Peek() - u'0');
        // One more than the largest int32 is let through here, because the sign is applied only
        // later: -2147483648 has the magnitude 2147483648. The same digits without a minus are
        // refused after the loop.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) throw CPackerFault{start};
        ++m_pos;
        ++digits;
    }
    if (digits == 0) throw CPackerFault{start};
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) throw CPackerFault{start};
    SkipSeparator(start);
    return static_cast<std::int32_t>(value);
}

Platform::Bstr CProfileStorePacker::ReadString()
{
    const std::size_t start = m_pos;
    const std::int32_t length = ReadLong();
    // ReadLong has consumed the length and its '#', so only the closing '#' is left: an empty
    // string is stored as "0##". A negative length is read as empty too.
    if (length <= 0) {
        SkipSeparator(start);
        return Platform::Bstr();
    }
    // Compares with what is left instead of adding to m_pos. m_pos never exceeds the size, so the
    // subtraction cannot wrap.
    if (m_text.size() - m_pos < static_cast<std::size_t>(length)) throw CPackerFault{start};
    Platform::Bstr value(std::u16string_view(m_text).substr(m_pos, static_cast<std::size_t>(length)));
    m_pos += static_cast<std::size_t>(length);
    SkipSeparator(start);
    return value;
}

void CProfileStorePacker::WriteBool(bool value)
{
    m_text += value ? u"1#" : u"0#";
}

void CProfileStorePacker::WriteLong(std::int32_t value)
{
    AppendAscii(m_text, std::to_string(value));
    m_text += kFieldEnd;
}

void CProfileStorePacker::WriteString(const Platform::Bstr& value)
{
    // The length lets the reader take the characters without looking at them: "ab#" is written as
    // "3#ab##", where the first '#' after "ab" is data and the second ends the field.
    WriteLong(static_cast<std::int32_t>(value.Length()));
    m_text += value.View();
    m_text += kFieldEnd;
}

namespace {

template <class Record, class List>
void PackSection(CProfileStorePacker& packer, std::u16string& text, std::u16string_view name, const List& list)
{
    text += kNameOpen;
    text += name;
    text += kNameClose;
    for (const Record& record : list) record.Pack(packer);
}

} // namespace

// The order of the sections is part of the format, since Unpack assigns them by position. A list
// moved here has to move there as well.
void CProfileStorePacker::Pack(const CRuleSet& rules)
{
    m_text.clear();
    m_pos = 0;
    m_version = kVersion;
    m_text += u"<Version>";
    // No '#' follows the version number; the '<' of the first section ends it.
    AppendAscii(m_text, std::to_string(kVersion));
    PackSection<CPolicy>(*this, m_text, u"Policy", rules.m_Policy);
    PackSection<CTimeEntry>(*this, m_text, u"TimeEntry", rules.m_TimeEntry);
    PackSection<CTimeInterval2>(*this, m_text, u"TimeInterval", rules.m_TimeInterval);
    PackSection<CForwardEntry>(*this, m_text, u"ForwardEntry", rules.m_ForwardEntry);
    PackSection<CForward>(*this, m_text, u"Forward", rules.m_Forward);
    PackSection<CGreetingEntry>(*this, m_text, u"GreetingEntry", rules.m_GreetingEntry);
    PackSection<CGreeting>(*this, m_text, u"Greeting", rules.m_Greeting);
    PackSection<CCaller>(*this, m_text, u"Caller", rules.m_Caller);
}

std::optional<std::u16string> CProfileStorePacker::ReadSectionName()
{
    if (AtEnd() || Peek() != kNameOpen) return std::nullopt;
    const std::size_t start = m_pos;
    // The length limit makes a stray '<' a fault instead of taking a long run of text as a name.
    const std::size_t close = m_text.find(kNameClose, m_pos + 1);
    if (close == std::u16string::npos || close - m_pos - 1 > kMaxNameLength) throw CPackerFault{start};
    std::u16string name = m_text.substr(m_pos + 1, close - m_pos - 1);
    m_pos = close + 1;
    return name;
}

template <class Record, class List>
void CProfileStorePacker::ReadSection(List& list)
{
    // A '<' can mark the next section because every record begins with a number, so a record's
    // first character is a digit or '-'. A '<' inside a string is not seen here, as ReadString has
    // already passed over it.
    while (!AtEnd() && Peek() != kNameOpen && Peek() != kNameClose) {
        Record record;
        record.Unpack(*this); // a fault leaves the partly read record out
        list.push_back(std::move(record));
    }
}

UnpackOutcome CProfileStorePacker::Unpack(CRuleSet& rules)
{
    UnpackOutcome outcome;
    m_pos = 0;
    rules.Clear();
    // Set before reading, so that a text without a header is read as the current version.
    m_version = kVersion;
    try {
        // The header, or (in texts written before there was one) the first section's name.
        bool firstNameRead = false;
        if (std::optional<std::u16string> name = ReadSectionName()) {
            if (*name == u"Version") {
                const std::size_t start = m_pos;
                std::uint64_t version = 0;
                std::size_t digits = 0;
                while (!AtEnd() && Peek() >= u'0' && Peek() <= u'9') {
                    version = version * 10 + static_cast<std::uint64_t>(Peek() - u'0');
                    if (version > std::numeric_limits<unsigned>::max()) throw CPackerFault{start};
                    ++m_pos;
                    ++digits;
                }
                if (digits == 0) throw CPackerFault{start};
                m_version = static_cast<unsigned>(version);
            } else {
                // The name just read already belongs to the policy section, so the first call of
                // section must not read another one.
                firstNameRead = true;
            }
        }
        outcome.version = m_version;
        if (!Compatible(kVersion, m_version)) {
            outcome.versionAccepted = false;
            return outcome;
        }
        // Sections are told apart by their order alone; their names are not compared.
        const auto section = [&](auto& list, auto* record) {
            using Record = std::remove_pointer_t<decltype(record)>;
            if (firstNameRead) firstNameRead = false;
            else ReadSectionName();
            ReadSection<Record>(list);
        };
        section(rules.m_Policy, static_cast<CPolicy*>(nullptr));
        section(rules.m_TimeEntry, static_cast<CTimeEntry*>(nullptr));
        section(rules.m_TimeInterval, static_cast<CTimeInterval2*>(nullptr));
        section(rules.m_ForwardEntry, static_cast<CForwardEntry*>(nullptr));
        section(rules.m_Forward, static_cast<CForward*>(nullptr));
        section(rules.m_GreetingEntry, static_cast<CGreetingEntry*>(nullptr));
        section(rules.m_Greeting, static_cast<CGreeting*>(nullptr));
        section(rules.m_Caller, static_cast<CCaller*>(nullptr));
        // Text left over after the eighth section is reported as the place where reading stopped,
        // though the records before it are kept.
        if (!AtEnd()) outcome.faultAt = m_pos;
    } catch (const CPackerFault& fault) {
        outcome.faultAt = fault.position;
    }
    // Runs after a fault as well, since the records read before it stay in the set and the
    // counters have to match them.
    rules.RecomputeCounters();
    return outcome;
}

} // namespace KELvo::PersonalRules
