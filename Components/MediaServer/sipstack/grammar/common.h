#pragma once
// Pieces shared by the header grammars: quoted strings, generic parameters, URI sub-rules.
#include "Components/MediaServer/sipstack/grammar/framework.h"
#include "Components/MediaServer/sipstack/uri.h"

namespace sip::grammar {

// One character of a quoted string: any character but the double quote and the backslash,
// or a backslash and the character it escapes. Every quoted string of every grammar is built
// from it, so that an escaped quote never ends one. The text stays escaped.
inline auto quoted_char()
{
    return (sp::anychar_p - sp::ch_p('"') - sp::ch_p('\\')) | sp::lexeme_d[sp::ch_p('\\') >> sp::anychar_p];
}

// The inside of a quoted string, possibly empty.
inline auto quoted_inside()
{
    return *quoted_char();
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
    return sp::ch_p('"') >> (+quoted_char())[action] >> sp::ch_p('"');
}

// A generic header parameter (name, optionally '=' and a value or a quoted string); stores nothing.
const skip_rule& generic_param();

// Runs the URI grammar at the current position into a fresh uri and hands it to store(target uri).
const char* parse_uri_at(sip::uri& u, const char* first, const char* last) noexcept;

template <class R>
struct store_uri {
    sip::uri R::*field;
    const char* operator()(const char* first, const char* last) const noexcept
    {
        sip::uri u;
        const char* end = parse_uri_at(u, first, last);
        if (end != nullptr) {
            target<R>().*field = u;
        }
        return end;
    }
};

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
        sip::uri u;
        const char* end = parse_uri_at(u, first, last);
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
