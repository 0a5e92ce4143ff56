// The advanced routing rules of the route wizard: the rows of destination patterns split
// into the digits a route strips and the digits it forwards, the pattern and number checks
// of the two dialogs, and the number test against the route being built and the routes of
// the dial plan.
#pragma once
#include "Components/MediaServer/msc/dpattern.h"

#include <string>
#include <vector>

namespace KELvo::FirstRun {

// One row: the first n - f elements and the last f (all of them when n <= f), as pattern
// text; n is the alternative's element count.
struct PatternRow {
    std::u16string stripped;
    std::u16string forwarded;
    std::size_t elements = 0;
};
// A text that does not parse gives one row holding it whole, with no elements.
PatternRow SplitPattern(const std::u16string& alternative, int forwarded);
// The longest row's element count (the track bar's range).
std::size_t LongestPattern(const std::vector<std::u16string>& rows);

// The pattern dialog's OK: a text that is not empty, holds no "|" and parses.
bool AcceptsPattern(const std::u16string& text);
// The test dialog's "Test": a number that starts with a digit or "+" and goes on in digits.
bool AcceptsTestNumber(const std::u16string& number);

// The result box for the selected row: the prefix (while it is added), the row's forwarded
// digits, and "<extra digits>" (string 307) while extra digits are forwarded.
std::u16string RowResult(const PatternRow& row, bool addPrefix, const std::u16string& prefix, bool forwardExtra,
                         unsigned short language = 0);

enum CandidateType { kCandidateGateway = 0, kCandidateRegistrar = 1, kCandidateBoard = 2 };

// A route that competes for the number: the route under test has no key name.
struct TestCandidate {
    std::string keyName;
    std::string pattern;
    int priority = 0;
    int forwardDigits = 0;
    bool forwardExtra = true;
    std::string prefix;
    int type = kCandidateGateway;
    msc::dpattern_match best;     // the best result among its alternatives
    std::string bestAlternative;  // its text
    std::size_t bestElements = 0;
};

// The best result of the pattern's alternatives against the number (the first of equals);
// false when the pattern does not parse or nothing matches.
bool MatchCandidate(TestCandidate& candidate, const std::string& number);

// Puts the candidates in the order they compete in: a bottom-up merge of runs of 1, 2, 4...
// in which a later candidate goes ahead of an earlier one when its priority is not lower
// and its best match is not worse.
void OrderCandidates(std::vector<TestCandidate>& candidates);

// The number the winner sends: its prefix, then the number without its first n - f
// characters when it forwards extra digits, else the f characters after them.
std::string CandidateResult(const TestCandidate& winner, const std::string& number);

// The route under test and the routes of "sip_routes", then of "brisk", in key order, that
// match the number, in competing order. A missing directory has no routes; a record
// without "prefix", "forward_digits" or "forward_extra" is left out, a missing "priority"
// is 0.
std::vector<TestCandidate> TestNumber(const TestCandidate& underTest, const std::string& number);

} // namespace KELvo::FirstRun
