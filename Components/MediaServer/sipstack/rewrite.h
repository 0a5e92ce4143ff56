#pragma once
// Rewriting of dialled and received numbers by a table of rules.
//
// Rule text is a list of entries separated by "!", each a pattern, "#" and a replacement.
// A pattern is made of digits, "x" (any digit), "[a-b]" (a digit range) and parentheses
// that capture groups; a replacement copies its characters and puts a captured group in
// for "\n" (group n) or "\$" (the rest of the number after the pattern). A number is
// rewritten by the matching rule with the most pattern positions, then the most exact
// digits.
#include <string>
#include <string_view>

namespace sip {

class number_rewrite_table {
public:
    struct rule;

    number_rewrite_table() noexcept = default;
    ~number_rewrite_table();
    number_rewrite_table(const number_rewrite_table&) = delete;
    number_rewrite_table& operator=(const number_rewrite_table&) = delete;

    // Replaces every rule by the valid entries of the text; invalid entries are skipped.
    void parse(std::string_view rules);
    // The number rewritten by the best matching rule, or unchanged when none matches.
    std::string rewrite(std::string_view number) const;
    bool empty() const noexcept { return root_ == nullptr; }

    // Deletes a rule node and everything below it.
    static void free(rule* node) noexcept;

private:
    // A rule of one entry, or null when the entry is invalid or no memory could be had.
    static rule* parse_rule(std::string_view pattern, std::string_view replacement);
    void insert(rule* carried) noexcept;
    static std::string apply(const rule& chosen, std::string_view number);

    rule* root_ = nullptr;
};

} // namespace sip
