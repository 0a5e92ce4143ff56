// The scans of scanners.cpp held to the grammars they replace: both run over the same text,
// each into a fresh record, and everything they made is compared.
#include "Components/MediaServer/sipstack/grammar/reference.h"

#include <cstdio>
#include <cstring>

namespace sip::grammar {

namespace {

// Compares two records field by field and keeps the name of the first field that differs.
class comparison {
public:
    // Fields are named within the record being compared, which is named by scope.
    class scope {
    public:
        // saved_ takes the prefix length before push() extends it, so the destructor can cut the
        // prefix back. Scopes must end in reverse order of their start, which local variables do.
        scope(comparison& c, const char* name, std::size_t index = no_index) noexcept : c_(c), saved_(c.prefix_length_)
        {
            c_.push(name, index);
        }
        // Resets the length alone. The old characters stay in prefix_, and check() prints no
        // further than the length.
        ~scope() { c_.prefix_length_ = saved_; }
        scope(const scope&) = delete;
        scope& operator=(const scope&) = delete;

    private:
        comparison& c_;
        std::size_t saved_;
    };

    // Marks a scope that isn't an array entry; 0 can't serve, being the index of a first entry.
    static constexpr std::size_t no_index = static_cast<std::size_t>(-1);

    // The pointer leads into this object, so it lasts until the comparison is assigned anew or
    // destroyed.
    const char* difference() const noexcept { return found_ ? where_ : nullptr; }

    // Texts are the same when they reference the same bytes of the same buffer, or are both null.
    void text(const char* name, const text_ref& a, const text_ref& b) noexcept
    {
        check(name, a.null == b.null && a.begin == b.begin && a.end == b.end);
    }
    // Compares the text as well as the code, so two tokens with the same code still differ if they
    // end at different places.
    void token(const char* name, const coded_token& a, const coded_token& b) noexcept
    {
        check(name, a.code == b.code && a.text.null == b.text.null && a.text.begin == b.text.begin && a.text.end == b.text.end);
    }
    // T must have no padding, as padding bytes would be compared too. For a float, 0.0 and -0.0
    // differ, while a NaN equals a NaN with the same bits.
    template <class T>
    void value(const char* name, const T& a, const T& b) noexcept
    {
        // Bytes, so that a float is the same to the last bit.
        check(name, std::memcmp(&a, &b, sizeof(T)) == 0);
    }
    // Two null ends are equal, so both forms failing on a text counts as agreement.
    void end(const char* a, const char* b) noexcept { check("end", a == b); }

    void same(const sip::uri& a, const sip::uri& b) noexcept
    {
        text("whole", a.whole, b.whole);
        token("scheme", a.scheme, b.scheme);
        text("host", a.host, b.host);
        value("port", a.port, b.port);
        text("user", a.user, b.user);
        text("password", a.password, b.password);
        text("parameters", a.parameters, b.parameters);
        text("user_param", a.user_param, b.user_param);
        text("maddr", a.maddr, b.maddr);
        token("transport", a.transport, b.transport);
        text("lr", a.lr, b.lr);
        text("headers", a.headers, b.headers);
    }
    void same(const request_line& a, const request_line& b) noexcept
    {
        text("whole", a.whole, b.whole);
        token("method", a.method, b.method);
        // Opened after the checks of whole and method, whose names must not carry this prefix. It
        // lasts to the end of the function, so a differing host is named
        // "request_line.request_uri.host".
        scope s(*this, "request_uri");
        same(a.request_uri, b.request_uri);
    }
    void same(const status_line& a, const status_line& b) noexcept
    {
        text("whole", a.whole, b.whole);
        value("code", a.code, b.code);
        text("reason", a.reason, b.reason);
    }
    void same(const via& a, const via& b) noexcept
    {
        text("whole", a.whole, b.whole);
        token("transport", a.transport, b.transport);
        text("host", a.host, b.host);
        value("port", a.port, b.port);
        value("rport", a.rport, b.rport);
        text("parameters", a.parameters, b.parameters);
        text("branch", a.branch, b.branch);
    }
    void same(const name_addr& a, const name_addr& b) noexcept
    {
        text("whole", a.whole, b.whole);
        text("display_name", a.display_name, b.display_name);
        text("uri", a.uri, b.uri);
        text("parameters", a.parameters, b.parameters);
        text("tag", a.tag, b.tag);
    }
    void same(const contact_entry& a, const contact_entry& b) noexcept
    {
        text("whole", a.whole, b.whole);
        text("display_name", a.display_name, b.display_name);
        text("parameters", a.parameters, b.parameters);
        value("expires", a.expires, b.expires);
        value("q", a.q, b.q);
        scope s(*this, "uri");
        same(a.uri, b.uri);
    }
    void same(const contact_list& a, const contact_list& b) noexcept
    {
        text("whole", a.whole, b.whole);
        value("star", a.star, b.star);
        entries(a.entries, b.entries);
    }
    void same(const route_entry& a, const route_entry& b) noexcept
    {
        text("whole", a.whole, b.whole);
        text("display_name", a.display_name, b.display_name);
        text("uri_text", a.uri_text, b.uri_text);
        text("parameters", a.parameters, b.parameters);
        scope s(*this, "uri");
        same(a.uri, b.uri);
    }
    void same(const route_list& a, const route_list& b) noexcept
    {
        text("whole", a.whole, b.whole);
        entries(a.entries, b.entries);
    }
    void same(const media_type& a, const media_type& b) noexcept
    {
        text("whole", a.whole, b.whole);
        text("type", a.type, b.type);
        text("subtype", a.subtype, b.subtype);
        text("boundary", a.boundary, b.boundary);
        text("parameters", a.parameters, b.parameters);
    }
    // Lets both() compare a bare list as its record. The list adds "entries" to the name, so a
    // differing branch in the second Via is "via.entries[1].branch".
    template <class T>
    void same(const lf_array<T>& a, const lf_array<T>& b) noexcept
    {
        entries(a, b);
    }
    template <class T>
    void entries(const lf_array<T>& a, const lf_array<T>& b) noexcept
    {
        // The sizes come first: with 2 entries against 3 the result is "entries", whatever the
        // shared entries hold. The loop then stops at the shorter list, keeping both indexes in
        // range.
        value("entries", a.size(), b.size());
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            scope s(*this, "entries", i);
            same(a[i], b[i]);
        }
    }

private:
    void push(const char* name, std::size_t index) noexcept
    {
        // At least 1, since prefix_length_ stays at or below 95 of the 96 bytes.
        const std::size_t room = sizeof prefix_ - prefix_length_;
        const int n = index == no_index ? std::snprintf(prefix_ + prefix_length_, room, "%s.", name)
                                        : std::snprintf(prefix_ + prefix_length_, room, "%s[%zu].", name, index);
        if (n > 0) {
            // snprintf returns the length it wanted, not what it wrote. When the name was cut, the
            // length grows by room - 1, the characters really stored. "request_line." adds 13 and
            // "request_uri." 12, giving 25.
            prefix_length_ += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
        }
    }
    void check(const char* name, bool equal) noexcept
    {
        // The first difference wins, so the order of the calls in each same() decides which field
        // is named. The name is written out at once because the prefix is cut back when its scope
        // ends.
        if (!equal && !found_) {
            found_ = true;
            std::snprintf(where_, sizeof where_, "%.*s%s", static_cast<int>(prefix_length_), prefix_, name);
        }
    }

    char prefix_[96] = {};
    std::size_t prefix_length_ = 0;
    char where_[128] = {};
    bool found_ = false;
};

// Runs both forms into fresh records of type R, named name, and compares them.
template <class R, class Scan, class Rule>
void both(comparison& c, const char* name, Scan scan, Rule rule, const char* first, const char* last) noexcept
{
    // Both records start out equal, so a field that neither form writes compares equal.
    R scanned{};
    R ruled{};
    const char* scanned_end = scan(scanned, first, last);
    const char* ruled_end = rule(ruled, first, last);
    comparison::scope s(c, name);
    // Fields are compared even when the ends differ or are null, so what a failed parse leaves in
    // its record must match too. The end is checked first and is the one named if both differ.
    c.end(scanned_end, ruled_end);
    c.same(scanned, ruled);
}

// Gives the member function uri::parse the shape both() calls: record, first, last.
const char* scan_uri(sip::uri& u, const char* first, const char* last) noexcept
{
    return u.parse(first, last);
}

} // namespace

const char* first_difference(const char* first, const char* last) noexcept
{
    // Outlives the call because the result points into it. The returned name holds until the next
    // call on the same thread.
    thread_local comparison c;
    // Clears found_ from the previous call; otherwise check() would ignore new differences and the
    // old name would be returned again.
    c = comparison();
    // All nine pairs run on the same text, whatever kind of line it is, and go on after a
    // difference. If both uri and via differ, the uri field is reported.
    both<sip::uri>(c, "uri", scan_uri, reference::parse_uri, first, last);
    both<request_line>(c, "request_line", sip::parse_request_line, reference::parse_request_line, first, last);
    both<status_line>(c, "status_line", sip::parse_status_line, reference::parse_status_line, first, last);
    both<lf_array<via>>(c, "via", sip::parse_via, reference::parse_via, first, last);
    both<name_addr>(c, "name_addr", sip::parse_name_addr_header, reference::parse_name_addr_header, first, last);
    both<contact_list>(c, "contact", sip::parse_contact, reference::parse_contact, first, last);
    both<route_list>(c, "route", sip::parse_route, reference::parse_route, first, last);
    // Reads a single route_entry, the record that the route list above holds many of, under a name
    // that keeps it apart from "name_addr".
    both<route_entry>(c, "route_name_addr", sip::parse_name_addr, reference::parse_name_addr, first, last);
    both<media_type>(c, "media_type", sip::parse_media_type, reference::parse_media_type, first, last);
    return c.difference();
}

} // namespace sip::grammar
