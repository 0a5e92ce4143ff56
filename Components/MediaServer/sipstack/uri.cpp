// The URI grammar: scheme, userinfo, host and port, parameters, headers. It runs without
// whitespace skipping and stores references into the parsed text.
#include "Components/MediaServer/sipstack/uri.h"

#include <memory>

#include "Components/MediaServer/sipstack/grammar/common.h"
#include "Components/MediaServer/sipstack/grammar/framework.h"
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"

namespace sip {

namespace grammar {

namespace {

bool is_hex(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The runs of a URI are read by plain loops rather than per-character rules: a URI is parsed
// several times in every message. Each reads what its rule form, given beside it, reads.

// *(set | escaped): characters of set and escapes. An escape is '%' and exactly two
// hexadecimal digits; a lone or malformed '%' ends the run, and so the URI.
const char* escaped_run(const char_table& set, const char* p, const char* last) noexcept
{
    while (p < last) {
        if (set.test(*p)) {
            ++p;
        } else if (*p == '%' && last - p >= 3 && is_hex(p[1]) && is_hex(p[2])) {
            p += 3;
        } else {
            break;
        }
    }
    return p;
}

// +(set | escaped)
auto escaped_plus(const char_table& set)
{
    return call_p([&set](const char* first, const char* last) -> const char* {
        const char* end = escaped_run(set, first, last);
        return end == first ? nullptr : end;
    });
}

// *(set | escaped)
auto escaped_star(const char_table& set)
{
    return call_p([&set](const char* first, const char* last) { return escaped_run(set, first, last); });
}

// ('[' >> +ipv6 >> ']') | +token
const char* host_end(const char* p, const char* last) noexcept
{
    const auto& s = sets();
    if (p < last && *p == '[') {
        const char* end = s.ipv6.run(p + 1, last);
        return end != p + 1 && end < last && *end == ']' ? end + 1 : nullptr;
    }
    const char* end = s.token.run(p, last);
    return end == p ? nullptr : end;
}

struct uri_grammar {
    plain_rule userinfo;
    plain_rule host_port;
    plain_rule parameter;
    plain_rule parameters;
    plain_rule header;
    plain_rule headers;
    plain_rule whole;
    plain_rule opaque;

    uri_grammar()
    {
        const auto& s = sets();
        userinfo = (escaped_plus(s.user)[text_a(&uri::user)]
                       >> !(':' >> escaped_star(s.password)[text_a(&uri::password)]) >> '@')
            | sp::eps_p[null_a(&uri::user)][null_a(&uri::password)];
        host_port = call_p(host_end)[text_a(&uri::host)] >> !(':' >> sp::int_p[number_a(&uri::port)]);
        parameter = escaped_plus(s.uri_param) >> !('=' >> (escaped_plus(s.uri_param) | quoted_string()));
        parameters = (*(';'
                          >> ((sp::str_p("transport=")
                                  >> call_p([](const char* f, const char* l) { return parse_transport(target<uri>().transport, f, l); }))
                              | (sp::str_p("user=") >> (+s.token_p)[text_a(&uri::user_param)])
                              | ((sp::str_p("lr") >> ~sp::eps_p(s.uri_param_p | '%'))[text_a(&uri::lr)]
                                  >> !('=' >> escaped_plus(s.uri_param)))
                              | (sp::str_p("maddr=") >> (+s.token_p)[text_a(&uri::maddr)])
                              | parameter)))[text_a(&uri::parameters)];
        header = escaped_plus(s.uri_header) >> !('=' >> escaped_star(s.uri_header));
        headers = ('?' >> header >> *('&' >> header))[text_a(&uri::headers)];
        whole = call_p([](const char* f, const char* l) { return parse_scheme(target<uri>().scheme, f, l); })
            >> userinfo >> host_port >> parameters >> !headers;
        opaque = escaped_plus(s.absolute);
    }
};

const uri_grammar& the_grammar()
{
    static const uri_grammar instance;
    return instance;
}

} // namespace

const char* parse_uri_at(sip::uri& u, const char* first, const char* last) noexcept
{
    // The record is made anew where it stands, not assigned from a blank temporary.
    std::construct_at(&u);
    return u.parse(first, last);
}

// The end of a match does not depend on what the record held before (the parse sets every
// field it reads), so one scratch record per thread serves every call and none is reset.
const char* uri_end(const char* first, const char* last) noexcept
{
    thread_local sip::uri scratch;
    return scratch.parse(first, last);
}

} // namespace grammar

uri::uri(const text_ref& text) noexcept
{
    if (!text.is_null()) {
        parse(text.begin, text.end);
    }
}

const char* uri::parse(const char* first, const char* last) noexcept
{
    const auto& g = grammar::the_grammar();
    scheme = coded_token();
    const char* end = grammar::run_plain(*this, g.whole, first, last);
    if (scheme.code == scheme_other && scheme.text.present()) {
        // Another scheme's URI need not have the shape of a SIP URI (an http: From, a novel
        // Request-URI scheme). Where that shape covers less of it than the absolute-URI form,
        // the URI is kept opaque: its scheme and its text, nothing else to misread.
        const char* opaque = grammar::run_plain(*this, g.opaque, scheme.text.end, last);
        if (opaque != nullptr && (end == nullptr || opaque > end)) {
            coded_token kept = scheme;
            std::construct_at(this);
            scheme = kept;
            end = opaque;
        }
    }
    if (end != nullptr) {
        whole = text_ref(first, end);
    }
    return end;
}

} // namespace sip
