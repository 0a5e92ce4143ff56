#pragma once
// Pieces shared by the header grammars: quoted strings, generic parameters, URI sub-rules.
#include "Components/MediaServer/sipstack/grammar/framework.h"
#include "Components/MediaServer/sipstack/uri.h"

namespace sip::grammar {

// The inside of a quoted string: characters but the double quote and the backslash, and a
// backslash with the character it escapes. Every quoted string of every grammar is read by
// it, so that an escaped quote never ends one. The text stays escaped. It reads what the
// rule *((anychar - '"' - '\\') | lexeme['\\' >> anychar]) reads, in one loop instead of
// three terminals per character: with blanks skipped, a blank is skipped before every
// character, so that the match runs from the first to the last character that is no blank
// (an escaped blank included); without skipping, blanks are characters like any other.
// least is the fewest characters (and escapes) the match must hold.
struct quoted_inside_parser : sp::parser<quoted_inside_parser> {
    using self_t = quoted_inside_parser;
    template <class ScannerT>
    struct result {
        using type = typename sp::match_result<ScannerT, sp::nil_t>::type;
    };

    explicit quoted_inside_parser(std::size_t at_least) noexcept : least(at_least) {}

    template <class ScannerT>
    typename sp::parser_result<self_t, ScannerT>::type parse(const ScannerT& scan) const
    {
        std::size_t length = 0;
        std::size_t count = 0;
        for (;;) {
            const char* save = scan.first;
            if (scan.at_end() || *scan.first == '"') {
                scan.first = save;
                break;
            }
            if (*scan.first == '\\') {
                if (scan.last - scan.first < 2) {
                    scan.first = save;
                    break;
                }
                scan.first += 2;
                length += 2;
            } else {
                ++scan.first;
                ++length;
            }
            ++count;
        }
        if (count < least) {
            return scan.no_match();
        }
        return scan.create_match(length, sp::nil_t(), scan.first, scan.first);
    }

    std::size_t least;
};

// The inside of a quoted string, possibly empty.
inline quoted_inside_parser quoted_inside()
{
    return quoted_inside_parser(0);
}

// A quoted string that stores nothing.
inline auto quoted_string()
{
    return sp::ch_p('"') >> quoted_inside() >> sp::ch_p('"');
}

// A quoted string whose inside (possibly empty) is handed to action.
template <class A>
inline auto quoted(A action)
{
    return sp::ch_p('"') >> quoted_inside()[action] >> sp::ch_p('"');
}

// A quoted string whose inside must not be empty.
template <class A>
inline auto quoted_nonempty(A action)
{
    return sp::ch_p('"') >> quoted_inside_parser(1)[action] >> sp::ch_p('"');
}

// A generic header parameter (name, optionally '=' and a value or a quoted string); stores nothing.
const skip_rule& generic_param();

// Runs the URI grammar at the current position into u, reset first.
const char* parse_uri_at(sip::uri& u, const char* first, const char* last) noexcept;

// Parses in place: the field is the record of the entry being parsed, which a failed entry
// discards or its caller resets, so no fresh record is needed to keep it clean.
template <class R>
struct store_uri {
    sip::uri R::*field;
    const char* operator()(const char* first, const char* last) const noexcept
    {
        return parse_uri_at(target<R>().*field, first, last);
    }
};

// Where the URI that starts at first ends, or null; nothing of it is kept.
const char* uri_end(const char* first, const char* last) noexcept;

// The URI grammar as a sub-rule: the parsed record goes into field of the current target.
template <class R>
inline auto uri_into(sip::uri R::*field)
{
    return call_p(store_uri<R>{field});
}

// The URI grammar as a sub-rule keeping only the matched text, stored into field.
template <class R>
struct store_uri_text {
    text_ref R::*field;
    const char* operator()(const char* first, const char* last) const noexcept
    {
        const char* end = uri_end(first, last);
        if (end != nullptr) {
            target<R>().*field = text_ref(first, end);
        }
        return end;
    }
};

template <class R>
inline auto uri_text_into(text_ref R::*field)
{
    return call_p(store_uri_text<R>{field});
}

} // namespace sip::grammar
