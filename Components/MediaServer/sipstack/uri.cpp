// The URI grammar: scheme, userinfo, host and port, parameters, headers. It runs without
// whitespace skipping and stores references into the parsed text. uri::parse is its scan
// (scanners.cpp); the grammar is the reference form.
#include "Components/MediaServer/sipstack/uri.h"

#include <memory>

#include "Components/MediaServer/sipstack/grammar/common.h"
#include "Components/MediaServer/sipstack/grammar/framework.h"
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"
#include "Components/MediaServer/sipstack/grammar/reference.h"
#include "Components/MediaServer/sipstack/grammar/scan.h"

namespace sip {

namespace grammar {

namespace {

// The runs of a URI are read by plain loops rather than per-character rules (scan.h): each
// reads what its rule form, given beside it, reads.
using scan::escaped_run;
using scan::host_end;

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
    return reference::parse_uri(u, first, last);
}

// The end of a match does not depend on what the record held before (the parse sets every
// field it reads), so one scratch record per thread serves every call and none is reset.
const char* uri_end(const char* first, const char* last) noexcept
{
    thread_local sip::uri scratch;
    return reference::parse_uri(scratch, first, last);
}

} // namespace grammar

uri::uri(const text_ref& text) noexcept
{
    if (!text.is_null()) {
        parse(text.begin, text.end);
    }
}

const char* grammar::reference::parse_uri(sip::uri& u, const char* first, const char* last) noexcept
{
    const auto& g = grammar::the_grammar();
    u.scheme = coded_token();
    const char* end = grammar::run_plain(u, g.whole, first, last);
    if (u.scheme.code == scheme_other && u.scheme.text.present()) {
        // Another scheme's URI need not have the shape of a SIP URI (an http: From, a novel
        // Request-URI scheme). Where that shape covers less of it than the absolute-URI form,
        // the URI is kept opaque: its scheme and its text, nothing else to misread.
        const char* opaque = grammar::run_plain(u, g.opaque, u.scheme.text.end, last);
        if (opaque != nullptr && (end == nullptr || opaque > end)) {
            coded_token kept = u.scheme;
            std::construct_at(&u);
            u.scheme = kept;
            end = opaque;
        }
    }
    if (end != nullptr) {
        u.whole = text_ref(first, end);
    }
    return end;
}

} // namespace sip
