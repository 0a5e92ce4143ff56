// Grammars of To and From, Contact, Route and Record-Route, Content-Type, and the
// name-addr of route elements: the reference forms of the scans in scanners.cpp.
#include "Components/MediaServer/sipstack/grammar/address_grammar.h"

#include "Components/MediaServer/sipstack/grammar/common.h"
#include "Components/MediaServer/sipstack/grammar/framework.h"
#include "Components/MediaServer/sipstack/grammar/reference.h"
#include "Components/MediaServer/sipstack/grammar/scan.h"

namespace sip {

namespace grammar {

namespace {

// A display name: a quoted string (stored without its quotes and the blanks inside them,
// escapes left as written) or a run of tokens with blanks between them.
template <class R>
auto display_name(text_ref R::*field)
{
    return quoted(text_a(field)) | words_p(sets().token)[text_a(field)];
}

// +(anychar - space - stops) read by a plain loop (under lexeme_d: nothing skipped inside):
// the rule form costs a terminal per character, and every bare address is read by it.
template <char... Stops>
struct bare_run_fn {
    const char* operator()(const char* first, const char* last) const noexcept { return scan::bare_run<Stops...>(first, last); }
};

struct name_addr_header_grammar {
    skip_rule display;
    skip_rule bare;
    skip_rule parameters;
    skip_rule value;
    name_addr_header_grammar()
    {
        display = display_name(&name_addr::display_name);
        bare = call_p(bare_run_fn<';', '<', '>'>())[text_a(&name_addr::uri)];
        parameters = (*(';' >> ((sp::str_p("tag") >> '=' >> words_p(sets().token)[text_a(&name_addr::tag)]) | generic_param())))
            [text_a(&name_addr::parameters)];
        value = ((!display >> '<' >> uri_text_into(&name_addr::uri) >> '>') | bare[null_a(&name_addr::display_name)])
            >> parameters;
    }
};

struct append_contact {
    bool operator()(void* outer, contact_entry&& e) const noexcept
    {
        return static_cast<contact_list*>(outer)->entries.push_back(std::move(e));
    }
};

struct contact_grammar {
    skip_rule display;
    skip_rule parameters;
    skip_rule entry;
    skip_rule list;
    contact_grammar()
    {
        display = display_name(&contact_entry::display_name);
        parameters = (*(';' >> ((sp::str_p("expires") >> '=' >> sp::int_p[number_a(&contact_entry::expires)])
                                 | (sp::str_p("q") >> '=' >> sp::real_p[number_a(&contact_entry::q)])
                                 | generic_param())))[text_a(&contact_entry::parameters)];
        entry = ((!display >> '<' >> uri_into(&contact_entry::uri) >> '>')
                    | uri_into(&contact_entry::uri)[null_a(&contact_entry::display_name)])
            >> parameters;
        list = sp::ch_p('*')[fixed_a(&contact_list::star, std::uint8_t(1))]
            | (nested_p<contact_entry>(entry, append_contact()) >> *(',' >> nested_p<contact_entry>(entry, append_contact())));
    }
};

struct append_route {
    bool operator()(void* outer, route_entry&& e) const noexcept
    {
        return static_cast<route_list*>(outer)->entries.push_back(std::move(e));
    }
};

struct route_grammar {
    skip_rule display;
    skip_rule uri_text;
    skip_rule name_addr;
    skip_rule element;
    skip_rule list;
    route_grammar()
    {
        display = display_name(&route_entry::display_name);
        uri_text = call_p(bare_run_fn<'<', '>'>())[text_a(&route_entry::uri_text)];
        name_addr = (!display >> '<' >> uri_text >> '>') | uri_text[null_a(&route_entry::display_name)];
        element = name_addr >> (*(';' >> generic_param()))[text_a(&route_entry::parameters)];
        list = nested_p<route_entry>(element, append_route()) >> *(',' >> nested_p<route_entry>(element, append_route()));
    }
};

struct media_type_grammar {
    skip_rule value;
    media_type_grammar()
    {
        const auto& s = sets();
        value = words_p(s.token)[text_a(&media_type::type)] >> '/' >> words_p(s.token)[text_a(&media_type::subtype)]
            >> (*(';' >> generic_param()))[text_a(&media_type::parameters)];
    }
};

} // namespace

} // namespace grammar

using namespace grammar;

const char* grammar::reference::parse_name_addr_header(name_addr& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<name_addr_header_grammar>().value, first, last);
}

const char* grammar::reference::parse_contact(contact_list& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<contact_grammar>().list, first, last);
}

const char* grammar::reference::parse_route(route_list& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<route_grammar>().list, first, last);
}

const char* grammar::reference::parse_name_addr(route_entry& target, const char* first, const char* last) noexcept
{
    return run_whole(target, built<route_grammar>().name_addr, first, last);
}

const char* grammar::reference::parse_media_type(media_type& target, const char* first, const char* last) noexcept
{
    const char* end = run_whole(target, built<media_type_grammar>().value, first, last);
    if (end != nullptr) {
        find_boundary(target, end);
    }
    return end;
}

void grammar::find_boundary(media_type& target, const char* end) noexcept
{
    static const text_ref key = text_ref::of(";boundary=");
    const char* at = find(target.parameters, key);
    if (at != nullptr && target.parameters.present()) {
        const char* begin = at + key.length();
        const char* stop = begin;
        while (stop < end && *stop != ';') {
            ++stop;
        }
        target.boundary = text_ref(begin, stop);
    }
}

} // namespace sip
