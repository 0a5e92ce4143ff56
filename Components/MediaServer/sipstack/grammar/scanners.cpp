// URIs, the start lines, Via, the address headers (To, From, Contact, Route, Record-Route)
// and Content-Type, parsed by plain scans written out by hand: every message holds several
// of them, and through Spirit's rules they cost most of what parsing a message costs (a
// virtual call and a switch of the target record per rule, a terminal per character).
//
// Each scan reads exactly what its rule (grammar sources, reference.h) reads, and stores the
// same fields in the same order, those of an alternative that failed included - so that a
// record holds the same values after either, matched or not. The rule is given above each
// scan; first_difference (reference.cpp) holds the two to it over any text.
#include <memory>

#include "Components/MediaServer/sipstack/grammar/address_grammar.h"
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"
#include "Components/MediaServer/sipstack/grammar/reference.h"
#include "Components/MediaServer/sipstack/grammar/scan.h"
#include "Components/MediaServer/sipstack/uri.h"

namespace sip {

namespace grammar {

namespace {

using namespace scan;

// --- URI (nothing skipped) ---

// ('transport=' >> transport) | ('user=' >> (+token)[user_param]) |
// (('lr' >> ~eps_p(uri_param | '%'))[lr] >> !('=' >> +(uri_param | escaped))) |
// ('maddr=' >> (+token)[maddr]) | parameter, after the ';'.
const char* uri_parameter(sip::uri& u, const char* p, const char* last) noexcept
{
    const char_sets& s = sets();
    if (const char* value = prefix(p, last, "transport=")) {
        if (const char* end = parse_transport(u.transport, value, last)) {
            return end;
        }
    }
    if (const char* value = prefix(p, last, "user=")) {
        const char* end = s.token.run(value, last);
        if (end != value) {
            u.user_param = text_ref(value, end);
            return end;
        }
    }
    if (const char* name_end = prefix(p, last, "lr")) {
        // The name lr, not the start of a longer one.
        if (name_end == last || !(s.uri_param.test(*name_end) || *name_end == '%')) {
            u.lr = text_ref(p, name_end);
            if (name_end < last && *name_end == '=') {
                const char* end = escaped_run(s.uri_param, name_end + 1, last);
                if (end != name_end + 1) {
                    return end;
                }
            }
            return name_end;
        }
    }
    if (const char* value = prefix(p, last, "maddr=")) {
        const char* end = s.token.run(value, last);
        if (end != value) {
            u.maddr = text_ref(value, end);
            return end;
        }
    }
    // parameter: +(uri_param | escaped) >> !('=' >> (+(uri_param | escaped) | quoted_string))
    const char* name_end = escaped_run(s.uri_param, p, last);
    if (name_end == p) {
        return nullptr;
    }
    if (name_end < last && *name_end == '=') {
        const char* end = escaped_run(s.uri_param, name_end + 1, last);
        if (end != name_end + 1) {
            return end;
        }
        if (const char* quoted_end = plain_quoted(name_end + 1, last)) {
            return quoted_end;
        }
    }
    return name_end;
}

// +(uri_header | escaped) >> !('=' >> *(uri_header | escaped))
const char* uri_header(const char* p, const char* last) noexcept
{
    const char_table& set = sets().uri_header;
    const char* name_end = escaped_run(set, p, last);
    if (name_end == p) {
        return nullptr;
    }
    return name_end < last && *name_end == '=' ? escaped_run(set, name_end + 1, last) : name_end;
}

// userinfo >> host_port >> parameters >> !headers, after the scheme.
const char* uri_rest(sip::uri& u, const char* p, const char* last) noexcept
{
    const char_sets& s = sets();
    // userinfo: (+(user | escaped)[user] >> !(':' >> *(password | escaped)[password]) >> '@')
    //           | eps_p[null user][null password]
    bool userinfo = false;
    const char* user_end = escaped_run(s.user, p, last);
    if (user_end != p) {
        u.user = text_ref(p, user_end);
        const char* at = user_end;
        if (at < last && *at == ':') {
            at = escaped_run(s.password, user_end + 1, last);
            u.password = text_ref(user_end + 1, at);
        }
        if (at < last && *at == '@') {
            p = at + 1;
            userinfo = true;
        }
    }
    if (!userinfo) {
        u.user = text_ref();
        u.password = text_ref();
    }
    // host_port: host[host] >> !(':' >> int_p[port])
    const char* host = host_end(p, last);
    if (host == nullptr) {
        return nullptr;
    }
    u.host = text_ref(p, host);
    p = host;
    if (p < last && *p == ':') {
        std::uint32_t port = 0;
        if (const char* end = read_int(p + 1, last, port)) {
            u.port = static_cast<std::int32_t>(port);
            p = end;
        }
    }
    // parameters: (*(';' >> parameter))[parameters]
    const char* parameters = p;
    while (p < last && *p == ';') {
        const char* end = uri_parameter(u, p + 1, last);
        if (end == nullptr) {
            break;
        }
        p = end;
    }
    u.parameters = text_ref(parameters, p);
    // headers: ('?' >> header >> *('&' >> header))[headers]
    if (p < last && *p == '?') {
        if (const char* end = uri_header(p + 1, last)) {
            while (end < last && *end == '&') {
                const char* more = uri_header(end + 1, last);
                if (more == nullptr) {
                    break;
                }
                end = more;
            }
            u.headers = text_ref(p, end);
            p = end;
        }
    }
    return p;
}

// The URI scan into a record made anew where it stands (uri_into of the grammars).
const char* uri_at(sip::uri& u, const char* first, const char* last) noexcept
{
    std::construct_at(&u);
    return u.parse(first, last);
}

// Where the URI that starts at first ends (uri_end of the grammars): the end of a match does
// not depend on what the record held before, so one scratch record serves every call.
const char* uri_stop(const char* first, const char* last) noexcept
{
    thread_local sip::uri scratch;
    return scratch.parse(first, last);
}

// --- Headers (blanks skipped before every terminal) ---

// quoted[field] | words_p(token)[field]
const char* display_name(text_ref& field, const char* p, const char* last) noexcept
{
    if (const char* end = quoted(&field, p, last)) {
        return end;
    }
    return words_into(field, sets().token, p, last);
}

// real_p: blanks, then Spirit's own reading of a real number, so that a q value is the
// grammar's to the last bit. q values are few; their cost does not matter.
const char* real_number(const char* p, const char* last, double& value) noexcept
{
    const char* it = blanks(p, last);
    plain_scanner scan(it, last);
    auto hit = sp::real_p.parse(scan);
    if (!hit) {
        return nullptr;
    }
    value = hit.value();
    return it;
}

// (*(';' >> (named | generic_param())))[field]: named reads one parameter the record keeps
// after its ';', or fails. Returns where the parameters end.
template <class Named>
const char* parameters_into(text_ref& field, const char* p, const char* last, Named named) noexcept
{
    const char* first = blanks(p, last);
    p = first;
    for (;;) {
        const char* semicolon = ch(p, last, ';');
        if (semicolon == nullptr) {
            break;
        }
        const char* end = named(semicolon);
        if (end == nullptr) {
            end = generic_param(semicolon, last);
        }
        if (end == nullptr) {
            break;
        }
        p = end;
    }
    field = text_ref(first, p);
    return p;
}

// str_p(name) >> '=': the end of the '=', or null.
template <std::size_t N>
const char* named(const char* p, const char* last, const char (&name)[N]) noexcept
{
    const char* end = str(p, last, name);
    return end == nullptr ? nullptr : ch(end, last, '=');
}

// sent_by: ((ch_p('[') >> words_p(ipv6) >> ']') | words_p(token))[host] >> !(':' >> int_p[port])
// parameters: (*(';' >> (('branch' >> '=' >> words_p(token)[branch])
//     | (('rport' >> ~eps_p(token))[rport = 1] >> !('=' >> int_p[port])) | generic_param())))[parameters]
// via-parm: 'SIP' >> '/' >> int_p >> '.' >> int_p >> '/' >> transport >> sent_by >> parameters
const char* via_parm(via& v, const char* p, const char* last) noexcept
{
    const char_sets& s = sets();
    std::uint32_t number = 0;
    p = str(p, last, "SIP");
    p = p == nullptr ? nullptr : ch(p, last, '/');
    p = p == nullptr ? nullptr : integer(p, last, number);
    p = p == nullptr ? nullptr : ch(p, last, '.');
    p = p == nullptr ? nullptr : integer(p, last, number);
    p = p == nullptr ? nullptr : ch(p, last, '/');
    p = p == nullptr ? nullptr : parse_transport(v.transport, blanks(p, last), last);
    if (p == nullptr) {
        return nullptr;
    }
    const char* host = blanks(p, last);
    const char* host_stop = nullptr;
    if (const char* open = ch(host, last, '[')) {
        const char* inside = blanks(open, last);
        const char* inside_end = s.ipv6.words(inside, last);
        if (inside_end != inside) {
            host_stop = ch(inside_end, last, ']');
        }
    }
    if (host_stop == nullptr) {
        host_stop = s.token.words(host, last);
        if (host_stop == host) {
            return nullptr;
        }
    }
    v.host = text_ref(host, host_stop);
    p = host_stop;
    if (const char* colon = ch(p, last, ':')) {
        if (const char* end = integer(colon, last, number)) {
            v.port = static_cast<std::uint16_t>(number);
            p = end;
        }
    }
    return parameters_into(v.parameters, p, last, [&v, &s, last](const char* at) -> const char* {
        if (const char* equals = named(at, last, "branch")) {
            if (const char* end = words_into(v.branch, s.token, equals, last)) {
                return end;
            }
        }
        if (const char* name_end = str(at, last, "rport")) {
            const char* next = blanks(name_end, last);
            if (next == last || !s.token.test(*next)) {
                v.rport = 1;
                if (const char* equals = ch(name_end, last, '=')) {
                    std::uint32_t port = 0;
                    if (const char* end = integer(equals, last, port)) {
                        v.port = static_cast<std::uint16_t>(port);
                        return end;
                    }
                }
                return name_end;
            }
        }
        return nullptr;
    });
}

// nested_p<Entry>(element, append): blanks, then an element into a fresh record whose whole
// is what it matched, appended to the list. Null when the element fails or cannot be kept.
template <class Entry, class Element>
const char* list_entry(lf_array<Entry>& list, const char* p, const char* last, Element element) noexcept
{
    const char* first = blanks(p, last);
    Entry entry{};
    const char* end = element(entry, first, last);
    if (end == nullptr) {
        return nullptr;
    }
    entry.whole = text_ref(first, end);
    return list.push_back(std::move(entry)) ? end : nullptr;
}

// entry >> *(',' >> entry)
template <class Entry, class Element>
const char* list_of(lf_array<Entry>& list, const char* p, const char* last, Element element) noexcept
{
    const char* end = list_entry(list, p, last, element);
    if (end == nullptr) {
        return nullptr;
    }
    for (;;) {
        const char* comma = ch(end, last, ',');
        const char* more = comma == nullptr ? nullptr : list_entry(list, comma, last, element);
        if (more == nullptr) {
            return end;
        }
        end = more;
    }
}

// (!display >> '<' >> address >> '>') | bare[null display]: the two forms of an address;
// each reads its address from the position it is given (after '<' or at first) and stores it.
template <class Target, class Angled, class Bare>
const char* address(Target& target, const char* first, const char* last, Angled angled, Bare bare) noexcept
{
    const char* open = display_name(target.display_name, first, last);
    open = ch(open == nullptr ? first : open, last, '<');
    if (open != nullptr) {
        const char* end = angled(target, open);
        if (end != nullptr) {
            if (const char* close = ch(end, last, '>')) {
                return close;
            }
        }
    }
    const char* end = bare(target, first);
    if (end != nullptr) {
        target.display_name = text_ref();
    }
    return end;
}

// entry: ((!display >> '<' >> uri_into(uri) >> '>') | uri_into(uri)[null display]) >> parameters
// parameters: (*(';' >> (('expires' >> '=' >> int_p[expires]) | ('q' >> '=' >> real_p[q])
//     | generic_param())))[parameters]
const char* contact_element(contact_entry& e, const char* first, const char* last) noexcept
{
    auto uri_from = [last](contact_entry& t, const char* p) { return uri_at(t.uri, blanks(p, last), last); };
    const char* end = address(e, first, last, uri_from, uri_from);
    if (end == nullptr) {
        return nullptr;
    }
    return parameters_into(e.parameters, end, last, [&e, last](const char* at) -> const char* {
        if (const char* equals = named(at, last, "expires")) {
            std::uint32_t expires = 0;
            if (const char* value_end = integer(equals, last, expires)) {
                e.expires = static_cast<std::int32_t>(expires);
                return value_end;
            }
        }
        if (const char* equals = named(at, last, "q")) {
            double q = 0;
            if (const char* value_end = real_number(equals, last, q)) {
                e.q = static_cast<float>(q);
                return value_end;
            }
        }
        return nullptr;
    });
}

// name_addr: (!display >> '<' >> uri_text >> '>') | uri_text[null display], where uri_text is
// a bare run up to a blank, '<' or '>'.
const char* route_name_addr(route_entry& e, const char* first, const char* last) noexcept
{
    auto uri_from = [last](route_entry& t, const char* p) -> const char* {
        const char* begin = blanks(p, last);
        const char* end = bare_run<'<', '>'>(begin, last);
        if (end != nullptr) {
            t.uri_text = text_ref(begin, end);
        }
        return end;
    };
    return address(e, first, last, uri_from, uri_from);
}

// element: name_addr >> (*(';' >> generic_param()))[parameters]
const char* route_element(route_entry& e, const char* first, const char* last) noexcept
{
    const char* end = route_name_addr(e, first, last);
    if (end == nullptr) {
        return nullptr;
    }
    const char* parameters = blanks(end, last);
    end = generic_params(parameters, last);
    e.parameters = text_ref(parameters, end);
    return end;
}

} // namespace

} // namespace grammar

using namespace grammar::scan;

// scheme >> userinfo >> host_port >> parameters >> !headers; a URI of another scheme is kept
// opaque where the absolute-URI form covers more of it.
const char* uri::parse(const char* first, const char* last) noexcept
{
    scheme = coded_token();
    const char* after_scheme = parse_scheme(scheme, first, last);
    const char* end = after_scheme == nullptr ? nullptr : grammar::uri_rest(*this, after_scheme, last);
    if (scheme.code == scheme_other && scheme.text.present()) {
        // Another scheme's URI need not have the shape of a SIP URI (an http: From, a novel
        // Request-URI scheme). Where that shape covers less of it than the absolute-URI form,
        // the URI is kept opaque: its scheme and its text, nothing else to misread.
        const char* opaque = escaped_run(grammar::sets().absolute, scheme.text.end, last);
        if (opaque != scheme.text.end && (end == nullptr || opaque > end)) {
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

// method >> uri_into(request_uri) >> 'SIP' >> '/' >> '2' >> '.' >> '0'
const char* parse_request_line(request_line& target, const char* first, const char* last) noexcept
{
    const char* p = parse_method(target.method, blanks(first, last), last);
    p = p == nullptr ? nullptr : grammar::uri_at(target.request_uri, blanks(p, last), last);
    p = p == nullptr ? nullptr : str(p, last, "SIP");
    p = p == nullptr ? nullptr : ch(p, last, '/');
    p = p == nullptr ? nullptr : ch(p, last, '2');
    p = p == nullptr ? nullptr : ch(p, last, '.');
    p = p == nullptr ? nullptr : ch(p, last, '0');
    if (p != nullptr) {
        target.whole = text_ref(first, p);
    }
    return p;
}

// 'SIP' >> '/' >> '2' >> '.' >> '0' >> int_p[code] >> rest_p[reason]
const char* parse_status_line(status_line& target, const char* first, const char* last) noexcept
{
    std::uint32_t code = 0;
    const char* p = str(first, last, "SIP");
    p = p == nullptr ? nullptr : ch(p, last, '/');
    p = p == nullptr ? nullptr : ch(p, last, '2');
    p = p == nullptr ? nullptr : ch(p, last, '.');
    p = p == nullptr ? nullptr : ch(p, last, '0');
    p = p == nullptr ? nullptr : integer(p, last, code);
    if (p == nullptr) {
        return nullptr;
    }
    target.code = static_cast<std::int32_t>(code);
    const char* reason = blanks(p, last);
    const char* end = last;
    while (end > reason && grammar::is_c_space(end[-1])) {
        --end;
    }
    target.reason = text_ref(reason, end);
    target.whole = text_ref(first, end);
    return end;
}

const char* parse_via(lf_array<via>& list, const char* first, const char* last) noexcept
{
    return grammar::list_of(list, first, last, grammar::via_parm);
}

// value: ((!display >> '<' >> uri_text >> '>') | bare[null display]) >> parameters, the URI
// text up to where the URI ends, a bare address up to a blank, ';', '<' or '>';
// parameters: (*(';' >> (('tag' >> '=' >> words_p(token)[tag]) | generic_param())))[parameters]
const char* parse_name_addr_header(name_addr& target, const char* first, const char* last) noexcept
{
    auto angled = [last](name_addr& t, const char* p) -> const char* {
        const char* begin = blanks(p, last);
        const char* end = grammar::uri_stop(begin, last);
        if (end != nullptr) {
            t.uri = text_ref(begin, end);
        }
        return end;
    };
    auto bare = [last](name_addr& t, const char* p) -> const char* {
        const char* begin = blanks(p, last);
        const char* end = bare_run<';', '<', '>'>(begin, last);
        if (end != nullptr) {
            t.uri = text_ref(begin, end);
        }
        return end;
    };
    const char* end = grammar::address(target, first, last, angled, bare);
    if (end == nullptr) {
        return nullptr;
    }
    const grammar::char_table& token = grammar::sets().token;
    end = grammar::parameters_into(target.parameters, end, last, [&target, &token, last](const char* at) -> const char* {
        const char* equals = grammar::named(at, last, "tag");
        return equals == nullptr ? nullptr : words_into(target.tag, token, equals, last);
    });
    target.whole = text_ref(first, end);
    return end;
}

// ch_p('*')[star = 1] | (entry >> *(',' >> entry))
const char* parse_contact(contact_list& target, const char* first, const char* last) noexcept
{
    const char* end = ch(first, last, '*');
    if (end != nullptr) {
        target.star = 1;
    } else {
        end = grammar::list_of(target.entries, first, last, grammar::contact_element);
    }
    if (end != nullptr) {
        target.whole = text_ref(first, end);
    }
    return end;
}

const char* parse_route(route_list& target, const char* first, const char* last) noexcept
{
    const char* end = grammar::list_of(target.entries, first, last, grammar::route_element);
    if (end != nullptr) {
        target.whole = text_ref(first, end);
    }
    return end;
}

const char* parse_record_route(route_list& target, const char* first, const char* last) noexcept
{
    return parse_route(target, first, last);
}

const char* parse_name_addr(route_entry& target, const char* first, const char* last) noexcept
{
    const char* end = grammar::route_name_addr(target, first, last);
    if (end != nullptr) {
        target.whole = text_ref(first, end);
    }
    return end;
}

// words_p(token)[type] >> '/' >> words_p(token)[subtype] >> (*(';' >> generic_param()))[parameters]
const char* parse_media_type(media_type& target, const char* first, const char* last) noexcept
{
    const grammar::char_table& token = grammar::sets().token;
    const char* p = words_into(target.type, token, first, last);
    p = p == nullptr ? nullptr : ch(p, last, '/');
    p = p == nullptr ? nullptr : words_into(target.subtype, token, p, last);
    if (p == nullptr) {
        return nullptr;
    }
    const char* parameters = blanks(p, last);
    const char* end = generic_params(parameters, last);
    target.parameters = text_ref(parameters, end);
    target.whole = text_ref(first, end);
    grammar::find_boundary(target, end);
    return end;
}

} // namespace sip
