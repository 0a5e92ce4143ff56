// Regular expressions in the syntax that provisioning.xml uses for requested file names and
// value checks: match groups in braces ("{\h\h}"), "\d" a digit, "\h" a hex digit, the
// other backslash classes, character classes, "*", "+", "?" (each with a lazy form "*?"
// and so on), ".", "^", "$", "(...)" and alternation. Matching runs every alternative in
// step (no backtracking), so its time is bounded by the pattern and text lengths whatever
// the pattern.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo {

class CProvRegExp {
public:
    // Null when the pattern does not compile.
    static std::shared_ptr<const CProvRegExp> Compile(std::string_view pattern);
    // The compiled form of a pattern, kept per pattern for the life of the process; null
    // when it does not compile.
    static std::shared_ptr<const CProvRegExp> Cached(const std::string& pattern);

    struct Match {
        // Text of each brace group, in the order of their opening braces; absent when the
        // group took no part in the match.
        std::vector<std::optional<std::string>> groups;
    };
    // The leftmost match found anywhere in the text, preferring earlier alternatives and
    // greedy repetition as written.
    std::optional<Match> Search(std::string_view text) const;
    std::size_t GroupCount() const { return m_groups; }

    struct Inst;

private:
    std::vector<Inst> m_program;
    std::size_t m_groups = 0;
    friend class RegExpCompiler;
};

} // namespace KELvo
