// Grammars of the message level: start lines, header lines, numbers, Call-ID, CSeq, Via and
// the shared tokens. Each grammar is built once, on first use, and shared by every parse.
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"

#include "Components/MediaServer/sipstack/auth_grammar.h"
#include "Components/MediaServer/sipstack/grammar/address_grammar.h"
#include "Components/MediaServer/sipstack/grammar/common.h"
#include "Components/MediaServer/sipstack/grammar/framework.h"

namespace sip {

namespace grammar {

thread_local void* current_target = nullptr;

char_sets::char_sets()
    : token("A-Za-z0-9.!%*_+`'~-")
    , user("A-Za-z0-9._!~*'()&=+$,;?/#`-")
    , password("A-Za-z0-9._!~*'()&=+$,`-")
    , uri_param("A-Za-z0-9[]/:&+$_.!~*'()-")
    , uri_header("A-Za-z0-9[]/?:+$_.!~*'()-")
    , header_param("A-Za-z0-9[]/:&+$_.!~*'()%`-")
    , ipv6("A-Fa-f0-9:.")
    , absolute("A-Za-z0-9;/?:@&=+$,_.!~*'()-")
{
}

const char_sets& sets()
{
    static const char_sets instance;
    return instance;
}

namespace {

constexpr std::int32_t code(std::int32_t c) noexcept { return c; }

struct method_grammar {
    plain_rule rule;
    method_grammar()
    {
        const auto& s = sets();
        rule = sp::str_p("INVITE")[fixed_a(&coded_token::code, code(method_invite))]
            | sp::str_p("ACK")[fixed_a(&coded_token::code, code(method_ack))]
            | sp::str_p("CANCEL")[fixed_a(&coded_token::code, code(method_cancel))]
            | sp::str_p("BYE")[fixed_a(&coded_token::code, code(method_bye))]
            | sp::str_p("REGISTER")[fixed_a(&coded_token::code, code(method_register))]
            | (+s.token)[fixed_a(&coded_token::code, code(method_other))];
    }
};

struct transport_grammar {
    plain_rule rule;
    transport_grammar()
    {
        const auto& s = sets();
        rule = sp::as_lower_d["udp"][fixed_a(&coded_token::code, code(transport_udp))]
            | sp::as_lower_d["tcp"][fixed_a(&coded_token::code, code(transport_tcp))]
            | sp::as_lower_d["tls"][fixed_a(&coded_token::code, code(transport_tls))]
            | sp::as_lower_d["sctp"][fixed_a(&coded_token::code, code(transport_sctp))]
            | (+s.token)[fixed_a(&coded_token::code, code(transport_other))];
    }
};

struct scheme_grammar {
    plain_rule rule;
    scheme_grammar()
    {
        const auto& s = sets();
        rule = sp::str_p("sip:")[fixed_a(&coded_token::code, code(scheme_sip))]
            | sp::str_p("sips:")[fixed_a(&coded_token::code, code(scheme_sips))]
            | sp::str_p("tel:")[fixed_a(&coded_token::code, code(scheme_tel))]
            | (+s.token >> ':')[fixed_a(&coded_token::code, code(scheme_other))];
    }
};

const char* run_token(const plain_rule& rule, coded_token& target, const char* first, const char* last) noexcept
{
    coded_token result;
    const char* end = run_plain(result, rule, first, last);
    if (end == nullptr) {
        return nullptr;
    }
    result.text = text_ref(first, end);
    target = result;
    return end;
}

struct request_line_grammar {
    skip_rule rule;
    request_line_grammar()
    {
        rule = call_p([](const char* f, const char* l) { return parse_method(target<request_line>().method, f, l); })
            >> uri_into(&request_line::request_uri)
            >> sp::str_p("SIP") >> '/' >> '2' >> '.' >> '0';
    }
};

struct status_line_grammar {
    skip_rule rule;
    status_line_grammar()
    {
        rule = sp::str_p("SIP") >> '/' >> '2' >> '.' >> '0'
            >> sp::int_p[number_a(&status_line::code)]
            >> rest_p[text_a(&status_line::reason)];
    }
};

struct header_line_grammar {
    skip_rule rule;
    header_line_grammar()
    {
        rule = (+sets().token)[text_a(&header_line::name)] >> ':' >> rest_p[text_a(&header_line::value)];
    }
};

struct number_grammar {
    skip_rule rule;
    number_grammar() { rule = sp::int_p[number_a(&number_value::value)]; }
};

struct store_call_id {
    void operator()(const char* first, const char* last) const noexcept { target<text_ref>() = text_ref(first, last); }
};

struct call_id_grammar {
    skip_rule rule;
    call_id_grammar() { rule = rest_p[store_call_id()]; }
};

struct cseq_grammar {
    skip_rule rule;
    cseq_grammar()
    {
        rule = sp::int_p[number_a(&cseq::number)]
            >> call_p([](const char* f, const char* l) { return parse_method(target<cseq>().method, f, l); });
    }
};

struct append_via {
    bool operator()(void* outer, via&& v) const noexcept { return static_cast<lf_array<via>*>(outer)->push_back(std::move(v)); }
};

struct via_grammar {
    skip_rule sent_by;
    skip_rule parameters;
    skip_rule parm;
    skip_rule list;
    via_grammar()
    {
        const auto& s = sets();
        sent_by = ((sp::ch_p('[') >> +s.ipv6 >> ']') | +s.token)[text_a(&via::host)]
            >> !(':' >> sp::int_p[number_a(&via::port)]);
        parameters = (*(';' >> ((sp::str_p("branch") >> '=' >> (+s.token)[text_a(&via::branch)])
                                 | ((sp::str_p("rport") >> ~sp::eps_p(s.token))[fixed_a(&via::rport, std::uint8_t(1))]
                                     >> !('=' >> sp::int_p[number_a(&via::port)]))
                                 | generic_param())))[text_a(&via::parameters)];
        parm = sp::str_p("SIP") >> '/' >> sp::int_p >> '.' >> sp::int_p >> '/'
            >> call_p([](const char* f, const char* l) { return parse_transport(target<via>().transport, f, l); })
            >> sent_by >> parameters;
        list = nested_p<via>(parm, append_via()) >> *(',' >> nested_p<via>(parm, append_via()));
    }
};

struct generic_param_grammar {
    skip_rule rule;
    generic_param_grammar()
    {
        const auto& s = sets();
        rule = +s.header_param >> !('=' >> (+s.header_param | quoted_string()));
    }
};

const char method_texts[] = "INVITE\0ACK\0CANCEL\0BYE\0REGISTER";

struct method_constants {
    coded_token tokens[6];
    method_constants()
    {
        const char* text = method_texts;
        for (int i = 1; i <= 5; ++i) {
            const char* end = text + std::strlen(text);
            parse_method(tokens[i], text, end);
            text = end + 1;
        }
    }
};

} // namespace

const skip_rule& generic_param()
{
    return built<generic_param_grammar>().rule;
}

} // namespace grammar

using namespace grammar;

const char* parse_method(coded_token& target, const char* first, const char* last) noexcept
{
    return run_token(built<method_grammar>().rule, target, first, last);
}

const char* parse_transport(coded_token& target, const char* first, const char* last) noexcept
{
    return run_token(built<transport_grammar>().rule, target, first, last);
}

const char* parse_scheme(coded_token& target, const char* first, const char* last) noexcept
{
    return run_token(built<scheme_grammar>().rule, target, first, last);
}

coded_token known_method(std::int32_t code) noexcept
{
    static const method_constants constants;
    if (code < 1 || code > 5) {
        return coded_token();
    }
    return constants.tokens[code];
}

const char* parse_request_line(request_line& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<request_line_grammar>().rule, first, last);
}

const char* parse_status_line(status_line& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<status_line_grammar>().rule, first, last);
}

const char* parse_header_line(header_line& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<header_line_grammar>().rule, first, last);
}

const char* parse_number(number_value& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<number_grammar>().rule, first, last);
}

const char* parse_call_id(text_ref& target, const char* first, const char* last) noexcept
{
    return run_skipping(target, built<call_id_grammar>().rule, first, last);
}

const char* parse_cseq(cseq& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<cseq_grammar>().rule, first, last);
}

const char* parse_via(lf_array<via>& list, const char* first, const char* last) noexcept
{
    return run_skipping(list, built<via_grammar>().list, first, last);
}

void build_grammars() noexcept
{
    (void)sets();
    (void)known_method(1);
    (void)built<transport_grammar>();
    (void)built<scheme_grammar>();
    (void)built<request_line_grammar>();
    (void)built<status_line_grammar>();
    (void)built<header_line_grammar>();
    (void)built<number_grammar>();
    (void)built<call_id_grammar>();
    (void)built<cseq_grammar>();
    (void)built<via_grammar>();
    (void)generic_param();
    // The other grammars are built by a first parse of an empty text.
    sip::uri u;
    u.parse("", "");
    name_addr n;
    parse_name_addr_header(n, "", "");
    contact_list c;
    parse_contact(c, "", "");
    route_list r;
    parse_route(r, "", "");
    media_type m;
    parse_media_type(m, "", "");
    challenge ch;
    parse_challenge(ch, "", "");
    credentials cr;
    parse_credentials(cr, "", "");
}

namespace {

// Every grammar is built with the program, before any receive path can race to build one.
[[maybe_unused]] const bool grammars_built = (build_grammars(), true);

} // namespace

} // namespace sip
