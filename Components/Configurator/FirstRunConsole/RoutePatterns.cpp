/*
 * Splits dial patterns into the table's cells and tests which routes match a number. SplitPattern,
 * the Accepts functions and RowResult serve the table and its input. TestNumber gathers the route
 * under test and the stored routes, has MatchCandidate pick each one's best alternative and sorts
 * the matches with OrderCandidates; CandidateResult then works out the number a chosen candidate
 * would forward. Texts are UTF-16 on the table side and UTF-8 towards the pattern library.
 */
#include "Components/Configurator/FirstRunConsole/RoutePatterns.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Components/MediaServer/msc/store.h"
#include "Platform/Com/Bstr.h"

#include <algorithm>

namespace KELvo::FirstRun {
namespace {

std::u16string SymbolsText(std::vector<msc::dpattern_symbol> symbols)
{
    return Platform::Utf8ToUtf16(msc::dpattern_alternative(std::move(symbols)).to_string());
}

// Only a pattern syntax error becomes false, with out left as it was; any other exception goes
// through to the caller.
bool Parse(const std::u16string& text, std::vector<msc::dpattern_alternative>& out)
{
    try {
        out = dpattern::parse(Platform::Utf16ToUtf8(text));
        return true;
    } catch (const dpattern::dp_parse_error&) {
        return false;
    }
}

// The candidate of a stored route, when it has what the test reads.
bool ReadCandidate(const msc::stored_record& record, int type, TestCandidate& out)
{
    // Filled as a local and moved out at the end, so a record that lacks a required value leaves
    // out untouched. Priority alone is optional: without it the candidate keeps its default.
    TestCandidate candidate;
    candidate.keyName = record.label;
    candidate.type = type;
    std::uint32_t value = 0;
    if (Platform::FAILED(msc::reg_read_string(record, "dpattern", candidate.pattern)) ||
        Platform::FAILED(msc::reg_read_string(record, "prefix", candidate.prefix)) ||
        Platform::FAILED(msc::reg_read_dword(record, "forward_digits", value)))
        return false;
    candidate.forwardDigits = static_cast<int>(value);
    if (Platform::FAILED(msc::reg_read_bool(record, "forward_extra", candidate.forwardExtra)))
        return false;
    value = 0;
    if (Platform::SUCCEEDED(msc::reg_read_dword(record, "priority", value)))
        candidate.priority = static_cast<int>(value);
    out = std::move(candidate);
    return true;
}

void AddStoredCandidates(const msc::reg_record& dialplan, std::string_view directoryName, int type,
                         const std::string& number, std::vector<TestCandidate>& candidates)
{
    msc::reg_record directory;
    if (!msc::find_record(dialplan, directoryName, directory))
        return;
    std::vector<msc::stored_record> records;
    if (Platform::FAILED(msc::read_records(directory, records)))
        return;
    // A record that cannot be read is skipped, and the rest are still tested. A missing directory
    // adds nothing.
    for (const msc::stored_record& record : records) {
        TestCandidate candidate;
        try {
            if (!ReadCandidate(record, type, candidate))
                continue;
        } catch (const std::exception&) {
            continue;  // a stored text the codec cannot read
        }
        if (MatchCandidate(candidate, number))
            candidates.push_back(std::move(candidate));
    }
}

} // namespace

// Cuts an alternative so that its last forwarded elements land in one cell and those before them
// in the other. With 5 elements and 3 forwarded the cut is at 2; with 7 forwarded it is at 0 and
// everything is forwarded. A negative count acts as 0. Text that does not parse to exactly one
// alternative is returned uncut.
PatternRow SplitPattern(const std::u16string& alternative, int forwarded)
{
    std::vector<msc::dpattern_alternative> parsed;
    if (!Parse(alternative, parsed) || parsed.size() != 1)
        return {alternative, {}, 0};
    const std::vector<msc::dpattern_symbol>& symbols = parsed.front().symbols();
    const std::size_t n = parsed.front().length();
    const std::size_t f = static_cast<std::size_t>(std::max(forwarded, 0));
    const std::size_t cut = n > f ? n - f : 0;
    PatternRow row;
    row.elements = n;
    row.stripped = SymbolsText({symbols.begin(), symbols.begin() + static_cast<std::ptrdiff_t>(cut)});
    // A final end marker stays with the forwarded digits, so the two cells give the text back.
    row.forwarded = SymbolsText({symbols.begin() + static_cast<std::ptrdiff_t>(cut), symbols.end()});
    return row;
}

std::size_t LongestPattern(const std::vector<std::u16string>& rows)
{
    std::size_t longest = 0;
    for (const auto& row : rows)
        longest = std::max(longest, SplitPattern(row, 0).elements);
    return longest;
}

bool AcceptsPattern(const std::u16string& text)
{
    return !text.empty() && text.find(u'|') == std::u16string::npos && msc::is_valid_dpattern(Platform::Utf16ToUtf8(text));
}

// The first character may be a digit or "+", the others digits only: "+4930" is accepted, "49+30"
// and an empty text are not.
bool AcceptsTestNumber(const std::u16string& number)
{
    if (number.empty() || !((number[0] >= u'0' && number[0] <= u'9') || number[0] == u'+'))
        return false;
    return std::all_of(number.begin() + 1, number.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// With prefix "9" and forwarded part "123" the text is "9123", followed by the words for extra
// digits when these are forwarded too.
std::u16string RowResult(const PatternRow& row, bool addPrefix, const std::u16string& prefix, bool forwardExtra,
                         unsigned short language)
{
    std::u16string result = addPrefix ? prefix : std::u16string();
    result += row.forwarded;
    if (forwardExtra)
        result += ConsoleText(IDS_EXTRA_DIGITS, language);
    return result;
}

bool MatchCandidate(TestCandidate& candidate, const std::string& number)
{
    std::vector<msc::dpattern_alternative> alternatives;
    try {
        alternatives = dpattern::parse(candidate.pattern);
    } catch (const dpattern::dp_parse_error&) {
        return false;
    }
    bool first = true;
    for (const msc::dpattern_alternative& alternative : alternatives) {
        const msc::dpattern_match result = alternative.match(number);
        // The first alternative is taken unconditionally so that best holds a real result to
        // compare with. Later ones replace it only when better, so a tie keeps the earlier one.
        // The fields are changed even when the function then returns false.
        if (first || msc::is_better_match(result, candidate.best)) {
            candidate.best = result;
            candidate.bestAlternative = alternative.to_string();
            candidate.bestElements = alternative.length();
            first = false;
        }
    }
    return !first && candidate.best.matched;
}

// Bottom-up merge sort: sorted runs of 1, 2, 4 and so on are merged in pairs. For 5 candidates the
// widths are 1, 2 and 4, and the fifth joins in the last pass. Full ties favour the later
// candidate, so A, B, C with equal priority and match come out as C, B, A.
void OrderCandidates(std::vector<TestCandidate>& candidates)
{
    const std::size_t count = candidates.size();
    for (std::size_t width = 1; width < count; width *= 2) {
        std::vector<TestCandidate> merged;
        merged.reserve(count);
        for (std::size_t start = 0; start < count; start += 2 * width) {
            std::size_t earlier = start;
            const std::size_t earlierEnd = std::min(start + width, count);
            std::size_t later = earlierEnd;
            const std::size_t laterEnd = std::min(start + 2 * width, count);
            while (earlier < earlierEnd && later < laterEnd) {
                const TestCandidate& e = candidates[earlier];
                const TestCandidate& l = candidates[later];
                // A later candidate that is not lower in priority and not worse in match
                // goes ahead.
                if (l.priority >= e.priority && !msc::is_better_match(e.best, l.best))
                    merged.push_back(std::move(candidates[later++]));
                else
                    merged.push_back(std::move(candidates[earlier++]));
            }
            while (earlier < earlierEnd)
                merged.push_back(std::move(candidates[earlier++]));
            while (later < laterEnd)
                merged.push_back(std::move(candidates[later++]));
        }
        candidates = std::move(merged);
    }
}

std::string CandidateResult(const TestCandidate& winner, const std::string& number)
{
    const std::size_t f = static_cast<std::size_t>(std::max(winner.forwardDigits, 0));
    // Limited to the number's length because substr throws for a start beyond the end. For
    // "0049123", 5 matched elements and 3 forwarded digits, skip is 2: the result is the prefix
    // and "491", or "49123" when extra digits are forwarded.
    const std::size_t skip = std::min(winner.bestElements > f ? winner.bestElements - f : 0, number.size());
    return winner.prefix + (winner.forwardExtra ? number.substr(skip) : number.substr(skip, f));
}

std::vector<TestCandidate> TestNumber(const TestCandidate& underTest, const std::string& number)
{
    std::vector<TestCandidate> candidates;
    // Works on a copy because matching writes into the candidate. Its key name is cleared, while
    // stored routes carry their record's label.
    TestCandidate own = underTest;
    own.keyName.clear();
    if (MatchCandidate(own, number))
        candidates.push_back(std::move(own));
    msc::reg_record dialplan;
    if (msc::find_record(msc::open_configuration_root(), "dialplan", dialplan)) {
        AddStoredCandidates(dialplan, "sip_routes", kCandidateGateway, number, candidates);
        AddStoredCandidates(dialplan, "brisk", kCandidateBoard, number, candidates);
    }
    // The route under test was added first, so a stored route equal in priority and match is
    // placed ahead of it. When nothing matches, the list returned is empty.
    OrderCandidates(candidates);
    return candidates;
}

} // namespace KELvo::FirstRun
