// Grammars of the message level: start lines, header lines, numbers, Call-ID, CSeq, Via and
// the shared tokens. Each grammar is built once, on first use, and shared by every parse.
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"

#include <cstring>
#include <string_view>

#include "Components/MediaServer/sipstack/auth_grammar.h"
#include "Components/MediaServer/sipstack/grammar/address_grammar.h"
#include "Components/MediaServer/sipstack/grammar/common.h"
#include "Components/MediaServer/sipstack/grammar/framework.h"
#include "Components/MediaServer/sipstack/grammar/reference.h"
#include "Components/MediaServer/sipstack/grammar/scan.h"

namespace sip {

namespace grammar {

thread_local void* current_target = nullptr;

char_table::char_table(const char* chars) noexcept
{
    const std::size_t length = std::strlen(chars);
    for (std::size_t i = 0; i < length; ++i) {
        const auto from = static_cast<unsigned char>(chars[i]);
        if (i + 2 < length && chars[i + 1] == '-') {
            const auto to = static_cast<unsigned char>(chars[i + 2]);
            for (unsigned c = from; c <= to; ++c) {
                in_[c] = true;
            }
            i += 2;
        } else {
            in_[from] = true;
        }
    }
}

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

namespace {

// A token that begins with one of the words, tried in order, takes that word's code and ends
// after it, even inside a longer token ("INVITEX" is INVITE, then "X"): the rules these
// replace matched each word as a prefix. Any other token takes other_code.
struct known_word {
    std::string_view text;
    std::int32_t code;
};

template <std::size_t N>
const char* read_token(coded_token& target, const known_word (&words)[N], bool any_case, std::int32_t other_code,
    const char* first, const char* last) noexcept
{
    const std::size_t available = static_cast<std::size_t>(last - first);
    for (const known_word& w : words) {
        if (w.text.size() > available) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < w.text.size() && same; ++i) {
            const char c = any_case && first[i] >= 'A' && first[i] <= 'Z' ? static_cast<char>(first[i] | 0x20) : first[i];
            same = c == w.text[i];
        }
        if (same) {
            target.code = w.code;
            target.text = text_ref(first, first + w.text.size());
            return target.text.end;
        }
    }
    const char* end = sets().token.run(first, last);
    if (end == first) {
        return nullptr;
    }
    target.code = other_code;
    target.text = text_ref(first, end);
    return end;
}

constexpr known_word methods[] = {{"INVITE", method_invite}, {"ACK", method_ack}, {"CANCEL", method_cancel},
    {"BYE", method_bye}, {"REGISTER", method_register}};

// Compared in lower case: any letter case of these names is the transport.
constexpr known_word transports[] = {{"udp", transport_udp}, {"tcp", transport_tcp}, {"tls", transport_tls},
    {"sctp", transport_sctp}};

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
        sent_by = ((sp::ch_p('[') >> words_p(s.ipv6) >> ']') | words_p(s.token))[text_a(&via::host)]
            >> !(':' >> sp::int_p[number_a(&via::port)]);
        parameters = (*(';' >> ((sp::str_p("branch") >> '=' >> words_p(s.token)[text_a(&via::branch)])
                                 | ((sp::str_p("rport") >> ~sp::eps_p(s.token_p))[fixed_a(&via::rport, std::uint8_t(1))]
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
        rule = words_p(s.header_param) >> !('=' >> (words_p(s.header_param) | quoted_string()));
    }
};

struct token_parameters_grammar {
    skip_rule rule;
    token_parameters_grammar() { rule = *(';' >> generic_param()); }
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

// Tokens are read by a plain scan; only parameters, rare in these headers and able to hold
// quoted strings, go through the generic parameter rule.
const char* parse_token_list(lf_array<listed_token>& list, const char* first, const char* last) noexcept
{
    const char_table& token = sets().token;
    const char* p = scan::blanks(first, last);
    if (p == last) {
        return first;
    }
    const char* matched = nullptr;
    for (;;) {
        const char* end = token.run(p, last);
        if (end == p) {
            break;
        }
        if (end < last && *end == '/') {
            const char* subtype = token.run(end + 1, last);
            if (subtype == end + 1) {
                break;
            }
            end = subtype;
        }
        listed_token entry{text_ref(p, end), text_ref(end, end)};
        const char* next = scan::blanks(end, last);
        if (next < last && *next == ';') {
            const char* params = run_skipping(entry, built<token_parameters_grammar>().rule, next, last);
            if (params != nullptr && params != next) {
                entry.parameters = text_ref(next, params);
                end = params;
            }
        }
        if (!list.push_back(std::move(entry))) {
            break;
        }
        matched = end;
        p = scan::blanks(end, last);
        if (p == last || *p != ',') {
            break;
        }
        p = scan::blanks(p + 1, last);
    }
    return matched;
}

// Methods and transports are read wherever a request line, a CSeq or a Via is: plain scans.
const char* parse_method(coded_token& target, const char* first, const char* last) noexcept
{
    return read_token(target, methods, false, method_other, first, last);
}

const char* parse_transport(coded_token& target, const char* first, const char* last) noexcept
{
    return read_token(target, transports, true, transport_other, first, last);
}

// Every URI starts here, so it is a plain scan: a token and ':', the three schemes the stack
// knows told apart by length and bytes (in this letter case only).
const char* parse_scheme(coded_token& target, const char* first, const char* last) noexcept
{
    const char* end = sets().token.run(first, last);
    if (end == first || end == last || *end != ':') {
        return nullptr;
    }
    const std::string_view name(first, static_cast<std::size_t>(end - first));
    std::int32_t kind = scheme_other;
    if (name == "sip") {
        kind = scheme_sip;
    } else if (name == "sips") {
        kind = scheme_sips;
    } else if (name == "tel") {
        kind = scheme_tel;
    }
    target.code = kind;
    target.text = text_ref(first, end + 1);
    return end + 1;
}

coded_token known_method(std::int32_t code) noexcept
{
    static const method_constants constants;
    if (code < 1 || code > 5) {
        return coded_token();
    }
    return constants.tokens[code];
}

const char* grammar::reference::parse_request_line(request_line& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<request_line_grammar>().rule, first, last);
}

const char* grammar::reference::parse_status_line(status_line& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<status_line_grammar>().rule, first, last);
}

// Every line of every message comes through here, so it is a plain scan rather than a rule.
// It reads what the rule "+token ':' rest" reads with blanks skipped before every terminal:
// a name may hold blanks between its token characters ("Max Forwards"), and the value runs
// from its first to its last non-blank character.
const char* parse_header_line(header_line& target, const char* first, const char* last) noexcept
{
    // One pass up to the colon: blanks before the name, then token characters with blanks
    // between them; the name ends after its last token character. Any other character
    // before the colon, or no colon, fails the line.
    const char_table& token = sets().token;
    const char* p = first;
    while (p < last && is_c_space(*p)) {
        ++p;
    }
    const char* name_begin = p;
    const char* name_end = p;
    for (;;) {
        // A run of token characters, then the one character after it.
        const char* run = token.run(p, last);
        if (run != p) {
            name_end = run;
        }
        p = run;
        if (p == last) {
            return nullptr;
        }
        if (*p == ':') {
            break;
        }
        if (!is_c_space(*p)) {
            return nullptr;
        }
        ++p;
    }
    if (name_end == name_begin) {
        return nullptr;
    }
    const char* value_begin = p + 1;
    while (value_begin < last && is_c_space(*value_begin)) {
        ++value_begin;
    }
    const char* value_end = last;
    while (value_end > value_begin && is_c_space(value_end[-1])) {
        --value_end;
    }
    target.name = text_ref(name_begin, name_end);
    target.value = text_ref(value_begin, value_end);
    target.whole = text_ref(first, value_end);
    return value_end;
}

// Content-Length, Max-Forwards, Call-ID and CSeq come in almost every message, so they are
// read by plain scans rather than rules, each reading what its rule with blanks skipped
// before every terminal reads.

// int_p; the whole runs from first to the last digit.
const char* parse_number(number_value& target, const char* first, const char* last) noexcept
{
    const char* end = scan::read_int(scan::blanks(first, last), last, target.value);
    if (end != nullptr) {
        target.whole = text_ref(first, end);
    }
    return end;
}

// rest_p: everything from the first to the last non-blank character, empty when all blank.
const char* parse_call_id(text_ref& target, const char* first, const char* last) noexcept
{
    const char* begin = scan::blanks(first, last);
    const char* end = last;
    while (end > begin && is_c_space(end[-1])) {
        --end;
    }
    target = text_ref(begin, end);
    return end;
}

// int_p >> method: the number is kept even when no method follows, as the rule's action did.
const char* parse_cseq(cseq& target, const char* first, const char* last) noexcept
{
    const char* p = scan::read_int(scan::blanks(first, last), last, target.number);
    if (p == nullptr) {
        return nullptr;
    }
    const char* end = parse_method(target.method, scan::blanks(p, last), last);
    if (end != nullptr) {
        target.whole = text_ref(first, end);
    }
    return end;
}

const char* grammar::reference::parse_via(lf_array<via>& list, const char* first, const char* last) noexcept
{
    return run_skipping(list, built<via_grammar>().list, first, last);
}

void build_grammars() noexcept
{
    (void)sets();
    (void)known_method(1);
    (void)built<request_line_grammar>();
    (void)built<status_line_grammar>();
    (void)built<via_grammar>();
    (void)generic_param();
    (void)built<token_parameters_grammar>();
    // The other grammars are built by a first parse of an empty text.
    sip::uri u;
    reference::parse_uri(u, "", "");
    name_addr n;
    reference::parse_name_addr_header(n, "", "");
    contact_list c;
    reference::parse_contact(c, "", "");
    route_list r;
    reference::parse_route(r, "", "");
    media_type m;
    reference::parse_media_type(m, "", "");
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
