#include "Components/Mmc/Tally/CallQuery.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/DateTime.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace KELvo::Tally {

using Platform::Db::Backend;
using Platform::Db::Value;

SqlText& SqlText::operator+=(const SqlText& more)
{
    sql += more.sql;
    parameters.insert(parameters.end(), more.parameters.begin(), more.parameters.end());
    return *this;
}

SqlText& SqlText::operator+=(std::string_view more)
{
    sql += more;
    return *this;
}

namespace {

constexpr std::string_view kKeyQueryBase =
    "Select O.DictKey from Tally2_Conversation O, Tally2_User C, Tally2_User D, Tally2_Line E, Tally2_Line F "
    "where O.UserKey1 = C.DictKey AND O.UserKey2 = D.DictKey AND O.LineKey1 = E.DictKey AND O.LineKey2 = F.DictKey";

enum class Compare { Name, TypeCode };

struct Family {
    const ItemList& one;
    const ItemList& two;
    bool direction;
    std::string_view columnOne;
    std::string_view columnTwo;
    Compare compare;
};

SqlText Term(const Family& f, std::string_view column, const FilterItem& item, Backend backend)
{
    if (f.compare == Compare::Name) return MatchCondition(column, item.DispName, backend);
    SqlText t;
    t.sql.append(column).append(" = ?");
    t.parameters.emplace_back(item.Key);
    return t;
}

SqlText AnyOf(const Family& f, const ItemList& list, std::string_view column, Backend backend)
{
    SqlText out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += " OR ";
        out += Term(f, column, list[i], backend);
    }
    return out;
}

SqlText FamilyConditions(const Family& f, Backend backend)
{
    SqlText out;
    const bool hasOne = !f.one.empty(), hasTwo = !f.two.empty();
    if (f.direction) {
        if (hasOne) ((out += " AND ( ") += AnyOf(f, f.one, f.columnOne, backend)) += " )";
        if (hasTwo) ((out += " AND ( ") += AnyOf(f, f.two, f.columnTwo, backend)) += " )";
    } else if (hasOne != hasTwo) {
        const ItemList& only = hasOne ? f.one : f.two;
        out += " AND ( (";
        out += AnyOf(f, only, f.columnOne, backend);
        out += " ) OR ( ";
        out += AnyOf(f, only, f.columnTwo, backend);
        out += " ) ) ";
    } else if (hasOne) {
        out += " AND ( ( (";
        out += AnyOf(f, f.one, f.columnOne, backend);
        out += " ) AND ( ";
        out += AnyOf(f, f.two, f.columnTwo, backend);
        out += " ) ) OR ( ( ";
        out += AnyOf(f, f.two, f.columnOne, backend);
        out += " ) AND ( ";
        out += AnyOf(f, f.one, f.columnTwo, backend);
        out += " ) ) ) ";
    }
    return out;
}

double Midnight(const Platform::CalendarTime& day)
{
    return static_cast<double>(Platform::DayNumberFromCivil(day.year, static_cast<unsigned>(day.month),
                                                            static_cast<unsigned>(day.day)));
}

// The talk time in whole seconds; a call still in progress counts as none.
constexpr std::string_view kTalkSeconds = "ROUND((COALESCE(O.EndTime, O.BothConnectedTime) - O.BothConnectedTime) * 86400)";

} // namespace

SqlText MatchCondition(std::string_view column, std::u16string_view value, Backend backend)
{
    SqlText t;
    t.sql.append(column);
    if (value.find_first_of(u"*?") == std::u16string_view::npos) {
        t.sql += " = ?";
        t.parameters.emplace_back(Platform::Utf16ToUtf8(value));
        return t;
    }
    std::u16string pattern(value);
    for (char16_t& c : pattern) {
        if (c == u'*') c = u'%';
        else if (c == u'?') c = u'_';
    }
    // PostgreSQL would take a backslash as the escape character; SQLite has none by default.
    t.sql += backend == Backend::Postgresql ? " LIKE ? ESCAPE ''" : " LIKE ?";
    t.parameters.emplace_back(Platform::Utf16ToUtf8(pattern));
    return t;
}

SqlText SelectionConditions(const FilterSettings& s, Backend backend)
{
    const std::array<Family, 4> families{{
        {s.User, s.User2, s.UDir, "C.DispName", "D.DispName", Compare::Name},
        {s.Number, s.Number2, s.NDir, "C.DialAddress", "D.DialAddress", Compare::Name},
        {s.Line, s.Line2, s.LDir, "E.LineID", "F.LineID", Compare::Name},
        {s.Type, s.Type2, s.LTDir, "E.LineType", "F.LineType", Compare::TypeCode},
    }};
    SqlText out;
    for (const Family& f : families) out += FamilyConditions(f, backend);
    if (s.Hide) out += " AND ConvType <> 1";
    return out;
}

SqlText TimeConditions(const FilterSettings& s, double now)
{
    SqlText out;
    const std::optional<Platform::CalendarTime> today = Platform::CalendarFromDate(now);
    double from = 0, to = 0;
    bool inclusiveEnd = true, interval = today.has_value();
    if (interval) {
        const double midnight = Midnight(*today);
        to = midnight + 86399.0 / 86400.0;
        switch (s.Interval) {
        case 1: from = midnight; break;
        case 2: from = midnight - (today->dayOfWeek == 0 ? 6 : today->dayOfWeek - 1); break;
        case 3: from = midnight - (today->day - 1); break;
        case 4:
            from = s.Begin;
            to = s.End;
            inclusiveEnd = false;
            break;
        default: interval = false;
        }
    }
    if (interval) {
        out += " AND StartTime >= ?";
        out.parameters.emplace_back(from);
        out += inclusiveEnd ? " AND StartTime <= ?" : " AND StartTime < ?";
        out.parameters.emplace_back(to);
    }
    if (s.ED || s.EDMax) {
        out += " AND ( BothConnectedTime IS NOT NULL";
        if (s.ED) {
            out.sql.append(" AND ").append(kTalkSeconds).append(" >= ?");
            out.parameters.emplace_back(s.Duration);
        }
        if (s.EDMax) {
            out.sql.append(" AND ").append(kTalkSeconds).append(" <= ?");
            out.parameters.emplace_back(s.DurationMax);
        }
        out += " )";
    }
    return out;
}

std::string OrderByClause(int column, int direction)
{
    struct Sort {
        std::string_view clause;
        bool nullable; // the column can be missing
    };
    static constexpr std::array<Sort, kColumnCount> kClauses{{
        {" ORDER BY O.StartTime", false},
        {" ORDER BY O.StartTime", false},
        {" ORDER BY O.BothConnectedTime", true},
        {" ORDER BY (O.EndTime - O.BothConnectedTime)", true},
        {" ORDER BY O.EndTime", false},
        {" ORDER BY O.EndTime", false},
        {" ORDER BY C.DispName", false},
        {" ORDER BY C.DialAddress", false},
        {" ORDER BY O.TAPICalledIDNumber1", true},
        {" ORDER BY E.LineID", false},
        {" ORDER BY D.DispName", false},
        {" ORDER BY D.DialAddress", false},
        {" ORDER BY O.TAPICalledIDNumber2", true},
        {" ORDER BY F.LineID", false},
        {" ORDER BY O.ConvType, O.StartTime", false},
        {" ORDER BY O.CallHubID", false},
    }};
    if (column < 0 || column >= kColumnCount) return {};
    const Sort& sort = kClauses[static_cast<std::size_t>(column)];
    std::string clause(sort.clause);
    clause += (direction & 1) ? " DESC" : " ASC";
    // The two backends disagree on where missing values go; the list keeps them lowest. A
    // column that is never missing is left without the words, so that PostgreSQL can read it
    // in order from its index (whose null order differs) instead of sorting the whole log.
    if (sort.nullable) clause += (direction & 1) ? " NULLS LAST" : " NULLS FIRST";
    return clause;
}

KeyQuery BuildKeyQuery(const FilterSettings& settings, std::string_view orderBy, Backend backend, double now)
{
    KeyQuery q;
    q.text.sql = kKeyQueryBase;
    const SqlText selection = SelectionConditions(settings, backend);
    const SqlText time = TimeConditions(settings, now);
    q.filtered = !selection.Empty() || !time.Empty();
    q.text += selection;
    q.text += time;
    q.text += orderBy;
    q.text += orderBy.empty() ? " ORDER BY O.DictKey" : ", O.DictKey";
    return q;
}

std::u16string FormatDuration(std::int64_t seconds)
{
    if (seconds < 0) seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string NormalizeText(std::u16string_view text, std::u16string_view unknown)
{
    if (text.empty()) return {};
    text = text.substr(0, 255);
    auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x00A0 || c == 0x3000; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    static constexpr std::u16string_view kUnknownMarker = u"<unknown>";
    if (text.size() == kUnknownMarker.size()) {
        bool same = true;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char16_t c = text[i];
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != kUnknownMarker[i]) same = false;
        }
        if (same) return std::u16string(unknown);
    }
    return std::u16string(text);
}

} // namespace KELvo::Tally
