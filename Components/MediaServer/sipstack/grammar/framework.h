#pragma once
// The parser framework shared by every grammar of the stack. Only grammar sources include
// it: it pulls in Boost.Spirit (classic).
//
// A parse runs against one target record. The record is not threaded through Spirit's
// scanner; instead the running parse publishes it in a thread-local pointer, which the store
// actions below write through. Nested grammars (a list entry, a URI inside a header) publish
// their own record for as long as they run and put the outer one back afterwards.
#include <cstdint>
#include <utility>

// Spirit's match values hold an optional that g++ cannot prove set once the parsers are
// inlined into ours; the warning is about library code and says nothing about the grammars.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>

#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/text_ref.h"

namespace sip::grammar {

namespace sp = boost::spirit::classic;

// The C locale's isspace: blank, tab, line feed, vertical tab, form feed, carriage return.
// Tested inline: the library's isspace is a call per character, the largest cost of a parse.
inline bool is_c_space(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Skips whitespace before every terminal, as Spirit's phrase scanner does.
struct space_skip_policy : sp::skipper_iteration_policy<> {
    using base_t = sp::skipper_iteration_policy<>;
    space_skip_policy() = default;
    template <class PolicyT>
    space_skip_policy(const PolicyT& other) : base_t(other)
    {
    }

    template <class ScannerT>
    void skip(const ScannerT& scan) const
    {
        while (!sp::iteration_policy::at_end(scan) && is_c_space(sp::iteration_policy::get(scan))) {
            sp::iteration_policy::advance(scan);
        }
    }
};

// One whitespace character; the parser form of is_c_space.
struct c_space_parser : sp::char_parser<c_space_parser> {
    using self_t = c_space_parser;
    bool test(char c) const noexcept { return is_c_space(c); }
};
inline const c_space_parser c_space_p{};

// Any character repeated zero or more times, under the skipper: the match runs from the first
// to the last non-space character of the rest of the text (as *anychar_p does when blanks are
// skipped before every character), found in one pass instead of one terminal per character.
struct rest_parser : sp::parser<rest_parser> {
    using self_t = rest_parser;
    template <class ScannerT>
    struct result {
        using type = typename sp::match_result<ScannerT, sp::nil_t>::type;
    };

    template <class ScannerT>
    typename sp::parser_result<self_t, ScannerT>::type parse(const ScannerT& scan) const
    {
        scan.at_end();
        const char* first = scan.first;
        const char* end = scan.last;
        while (end > first && is_c_space(end[-1])) {
            --end;
        }
        scan.first = end;
        return scan.create_match(static_cast<std::size_t>(end - first), sp::nil_t(), first, end);
    }
};
inline const rest_parser rest_p{};

// Whitespace is skipped before every terminal.
using skip_scanner = sp::scanner<const char*, sp::scanner_policies<space_skip_policy>>;
// No skipping at all: the URI grammar.
using plain_scanner = sp::scanner<const char*>;
using skip_rule = sp::rule<skip_scanner>;
using plain_rule = sp::rule<plain_scanner>;

extern thread_local void* current_target;

template <class R>
inline R& target() noexcept
{
    return *static_cast<R*>(current_target);
}

class target_scope {
public:
    explicit target_scope(void* t) noexcept : saved_(current_target) { current_target = t; }
    ~target_scope() { current_target = saved_; }
    target_scope(const target_scope&) = delete;
    target_scope& operator=(const target_scope&) = delete;

private:
    void* saved_;
};

// Stores the matched text into a text_ref field of the target.
template <class R>
struct store_text {
    text_ref R::*field;
    void operator()(const char* first, const char* last) const noexcept { target<R>().*field = text_ref(first, last); }
};

// Stores the matched text into the text of a coded_token field.
template <class R>
struct store_token_text {
    coded_token R::*field;
    void operator()(const char* first, const char* last) const noexcept { (target<R>().*field).text = text_ref(first, last); }
};

// Stores a fixed value into a field when its sub-expression matches.
template <class R, class T>
struct store_fixed {
    T R::*field;
    T value;
    template <class It>
    void operator()(It, It) const noexcept
    {
        target<R>().*field = value;
    }
    // A single-character match.
    void operator()(char) const noexcept { target<R>().*field = value; }
};

// Stores a number match, converted to the field's type (ports keep their low 16 bits).
template <class R, class T>
struct store_number {
    T R::*field;
    template <class V>
    void operator()(V v) const noexcept
    {
        target<R>().*field = static_cast<T>(v);
    }
};

// Sets a text field null: an alternative that does not provide it.
template <class R>
struct store_null {
    text_ref R::*field;
    template <class It>
    void operator()(It, It) const noexcept
    {
        target<R>().*field = text_ref();
    }
};

template <class R>
inline store_text<R> text_a(text_ref R::*field) noexcept
{
    return {field};
}
template <class R>
inline store_null<R> null_a(text_ref R::*field) noexcept
{
    return {field};
}
template <class R, class T>
inline store_number<R, T> number_a(T R::*field) noexcept
{
    return {field};
}
template <class R, class T>
inline store_fixed<R, T> fixed_a(T R::*field, T value) noexcept
{
    return {field, value};
}

// A parser made of a function over [first, last) that returns the end of its match or null.
// Whitespace is skipped before it when the scanner skips; the function itself does not skip.
template <class F>
struct call_parser : sp::parser<call_parser<F>> {
    using self_t = call_parser<F>;
    template <class ScannerT>
    struct result {
        using type = typename sp::match_result<ScannerT, sp::nil_t>::type;
    };

    explicit call_parser(F f) : fn(std::move(f)) {}

    template <class ScannerT>
    typename sp::parser_result<self_t, ScannerT>::type parse(const ScannerT& scan) const
    {
        scan.at_end(); // lets the skipper run
        const char* first = scan.first;
        const char* end = fn(first, static_cast<const char*>(scan.last));
        if (end == nullptr) {
            return scan.no_match();
        }
        scan.first = end;
        return scan.create_match(static_cast<std::size_t>(end - first), sp::nil_t(), first, end);
    }

    F fn;
};

template <class F>
inline call_parser<F> call_p(F f)
{
    return call_parser<F>(std::move(f));
}

// Runs a rule against a fresh Inner record published as the target, sets the record's
// whole text to what the rule matched and hands it to commit(outer record, inner record).
// A commit that fails (no memory for a list entry) makes the element not match.
template <class Inner, class Rule, class Commit>
struct nested_parser : sp::parser<nested_parser<Inner, Rule, Commit>> {
    using self_t = nested_parser<Inner, Rule, Commit>;
    template <class ScannerT>
    struct result {
        using type = typename sp::match_result<ScannerT, sp::nil_t>::type;
    };

    nested_parser(const Rule& r, Commit c) : rule(&r), commit(std::move(c)) {}

    template <class ScannerT>
    typename sp::parser_result<self_t, ScannerT>::type parse(const ScannerT& scan) const
    {
        scan.at_end();
        const char* first = scan.first;
        Inner inner{};
        void* outer = current_target;
        current_target = &inner;
        auto hit = rule->parse(scan);
        current_target = outer;
        if (!hit) {
            return scan.no_match();
        }
        inner.whole = text_ref(first, scan.first);
        if (!commit(outer, std::move(inner))) {
            scan.first = first;
            return scan.no_match();
        }
        return scan.create_match(hit.length(), sp::nil_t(), first, scan.first);
    }

    const Rule* rule;
    Commit commit;
};

template <class Inner, class Rule, class Commit>
inline nested_parser<Inner, Rule, Commit> nested_p(const Rule& r, Commit c)
{
    return nested_parser<Inner, Rule, Commit>(r, std::move(c));
}

// Runs a parser from first with whitespace skipping, against target; returns the end of the match.
template <class R, class P>
inline const char* run_skipping(R& target, const P& p, const char* first, const char* last) noexcept
{
    target_scope scope(&target);
    const char* it = first;
    skip_scanner scan(it, last);
    if (!p.parse(scan)) {
        return nullptr;
    }
    return it;
}

// Runs a parser with whitespace skipping and records the matched text as target.whole.
template <class R, class P>
inline const char* run_whole(R& target, const P& p, const char* first, const char* last) noexcept
{
    const char* end = run_skipping(target, p, first, last);
    if (end != nullptr) {
        target.whole = text_ref(first, end);
    }
    return end;
}

// Runs a parser from first without skipping, against target; returns the end of the match.
template <class R, class P>
inline const char* run_plain(R& target, const P& p, const char* first, const char* last) noexcept
{
    target_scope scope(&target);
    const char* it = first;
    plain_scanner scan(it, last);
    if (!p.parse(scan)) {
        return nullptr;
    }
    return it;
}

// The one instance of a grammar, built on first use and shared by every parse.
template <class G>
const G& built()
{
    static const G instance;
    return instance;
}

// A set of characters as a 256-entry table, tested with one load per character (a chset
// goes through a shared pointer and a bitset). The characters are written as for a chset: ranges
// "a-z" and single characters; a '-' at either end stands for itself.
class char_table {
public:
    explicit char_table(const char* chars) noexcept;
    bool test(char c) const noexcept { return in_[static_cast<unsigned char>(c)]; }
    // The end of the run of set characters that starts at p.
    const char* run(const char* p, const char* last) const noexcept
    {
        while (p < last && test(*p)) {
            ++p;
        }
        return p;
    }

    // The end of the runs of set characters from p with blanks between them, as +set reads
    // with blanks skipped before every character: after the last set character, not after
    // the blanks that follow it. p itself when it is no set character.
    const char* words(const char* p, const char* last) const noexcept
    {
        const char* end = run(p, last);
        while (end != p) {
            p = end;
            while (p < last && is_c_space(*p)) {
                ++p;
            }
            const char* more = run(p, last);
            if (more == p) {
                break;
            }
            end = more;
        }
        return end;
    }

private:
    bool in_[256] = {};
};

// A char_table as a Spirit parser of one character.
struct char_class : sp::char_parser<char_class> {
    using self_t = char_class;
    explicit char_class(const char_table& t) noexcept : table(&t) {}
    bool test(char c) const noexcept { return table->test(c); }
    const char_table* table;
};

// +set in a rule run with blanks skipped, one scan instead of a terminal per character. Only
// for such rules: without skipping, +set stops at the first blank and this does not.
struct words_fn {
    const char_table* set;
    const char* operator()(const char* first, const char* last) const noexcept
    {
        const char* end = set->words(first, last);
        return end == first ? nullptr : end;
    }
};

inline call_parser<words_fn> words_p(const char_table& set)
{
    return call_parser<words_fn>(words_fn{&set});
}

// The character sets of the stack, built once.
struct char_sets {
    // RFC 3261 token.
    char_table token;
    // A user part: unreserved and user-unreserved characters and the grave accent; '%' only
    // as an escape.
    char_table user;
    // A password: unreserved characters, &=+$, and the grave accent; '%' only as an escape.
    char_table password;
    // URI parameter names and values; '%' only as an escape.
    char_table uri_param;
    // URI header names and values; '%' only as an escape.
    char_table uri_header;
    // Names and values of header parameters: tokens, hosts and IPv6 references.
    char_table header_param;
    // Digits, letters, ':' and '.', inside the brackets of an IPv6 reference.
    char_table ipv6;
    // What follows the scheme of an absolute URI of another scheme: reserved and unreserved
    // characters; '%' only as an escape.
    char_table absolute;

    // The sets that rules test one character at a time.
    char_class token_p{token};
    char_class uri_param_p{uri_param};

    char_sets();
};

// Inline, so that the many plain scans that read a set each test the guard of the one
// instance in place rather than call for it.
inline const char_sets& sets()
{
    static const char_sets instance;
    return instance;
}

} // namespace sip::grammar
