// The URI grammar: scheme, userinfo, host and port, parameters, headers. It runs without
// whitespace skipping and stores references into the parsed text.
#include "Components/MediaServer/sipstack/uri.h"

#include "Components/MediaServer/sipstack/grammar/common.h"
#include "Components/MediaServer/sipstack/grammar/framework.h"
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"

namespace sip {

namespace grammar {

namespace {

struct uri_grammar {
    plain_rule escaped;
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
        // An escape is '%' and exactly two hexadecimal digits; a lone or malformed '%' ends the URI.
        escaped = sp::ch_p('%') >> sp::xdigit_p >> sp::xdigit_p;
        userinfo = ((+(s.user | escaped))[text_a(&uri::user)]
                       >> !(':' >> (*(s.password | escaped))[text_a(&uri::password)]) >> '@')
            | sp::eps_p[null_a(&uri::user)][null_a(&uri::password)];
        host_port = ((sp::ch_p('[') >> +s.ipv6 >> ']') | +s.token)[text_a(&uri::host)]
            >> !(':' >> sp::int_p[number_a(&uri::port)]);
        parameter = +(s.uri_param | escaped) >> !('=' >> (+(s.uri_param | escaped) | quoted_string()));
        parameters = (*(';'
                          >> ((sp::str_p("transport=")
                                  >> call_p([](const char* f, const char* l) { return parse_transport(target<uri>().transport, f, l); }))
                              | (sp::str_p("user=") >> (+s.token)[text_a(&uri::user_param)])
                              | ((sp::str_p("lr") >> ~sp::eps_p(s.uri_param | '%'))[text_a(&uri::lr)]
                                  >> !('=' >> +(s.uri_param | escaped)))
                              | (sp::str_p("maddr=") >> (+s.token)[text_a(&uri::maddr)])
                              | parameter)))[text_a(&uri::parameters)];
        header = +(s.uri_header | escaped) >> !('=' >> *(s.uri_header | escaped));
        headers = ('?' >> header >> *('&' >> header))[text_a(&uri::headers)];
        whole = call_p([](const char* f, const char* l) { return parse_scheme(target<uri>().scheme, f, l); })
            >> userinfo >> host_port >> parameters >> !headers;
        opaque = +(s.absolute | escaped);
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
    u = sip::uri();
    return u.parse(first, last);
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
            *this = uri();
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
