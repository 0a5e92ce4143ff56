// Drives the framer (datagram and stream) and every grammar with arbitrary bytes, and reads
// every reference that a framed message holds, so that a reference outside the message's
// buffer shows up under the address sanitizer. The hand-written scans are held to the
// grammars they replace: any field on which they differ stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Components/MediaServer/sipstack/auth_grammar.h"
#include "Components/MediaServer/sipstack/body.h"
#include "Components/MediaServer/sipstack/framer.h"
#include "Components/MediaServer/sipstack/grammar/reference.h"
#include "Components/MediaServer/sipstack/text_codecs.h"
#include "Components/MediaServer/sipstack/uri.h"

namespace {

volatile std::size_t sink_total = 0;

void touch(const sip::text_ref& t)
{
    std::size_t sum = 0;
    if (!t.is_null()) {
        for (const char* p = t.begin; p != t.end; ++p) {
            sum += static_cast<unsigned char>(*p);
        }
    }
    sink_total = sink_total + sum;
}

void touch(const sip::uri& u)
{
    for (const sip::text_ref* t : {&u.whole, &u.scheme.text, &u.host, &u.user, &u.password, &u.parameters, &u.user_param,
             &u.maddr, &u.transport.text, &u.lr, &u.headers}) {
        touch(*t);
    }
}

void touch(const sip::name_addr& n)
{
    touch(n.whole);
    touch(n.display_name);
    touch(n.parameters);
    touch(n.tag);
    touch(sip::uri(n.uri));
}

void touch(const sip::message& m)
{
    touch(m.request_line.whole);
    touch(m.request_line.method.text);
    touch(m.request_line.request_uri);
    touch(m.status_line.reason);
    for (const sip::via& v : m.via) {
        touch(v.whole);
        touch(v.host);
        touch(v.branch);
        touch(v.parameters);
    }
    touch(m.from);
    touch(m.to);
    touch(m.call_id);
    touch(m.cseq.method.text);
    for (const sip::contact_entry& c : m.contact.entries) {
        touch(c.whole);
        touch(c.uri);
        touch(c.parameters);
    }
    for (const sip::route_entry& r : m.route.entries) {
        touch(r.uri_text);
        touch(sip::uri(r.uri_text));
    }
    for (const sip::route_list& l : m.record_route) {
        for (const sip::route_entry& r : l.entries) {
            touch(r.whole);
        }
    }
    touch(m.content_type.boundary);
    touch(m.credentials.response);
    touch(m.www_authenticate.nonce);
    touch(m.user_agent);
    touch(m.body);
    touch(sip::sdp_body(m));
    for (const sip::body_part& part : sip::split_multipart(m.body, m.content_type)) {
        touch(part.body);
    }
    (void)sip::malformed_reason(m);
}

struct sink final : sip::frame_sink {
    void take(sip::message_ref m) override { touch(*m); }
    void reject(const char* reason) override { sink_total = sink_total + std::strlen(reason); }
};

template <class R, class F>
void each_grammar(F parse, const char* first, const char* last)
{
    R target;
    parse(target, first, last);
}

// Both forms over a copy of exactly the text, so that either reading past it is caught.
void compare_scans(const char* first, const char* last)
{
    const std::size_t size = static_cast<std::size_t>(last - first);
    char* copy = new char[size == 0 ? 1 : size];
    if (size != 0) {
        std::memcpy(copy, first, size);
    }
    if (const char* where = sip::grammar::first_difference(copy, copy + size)) {
        std::fprintf(stderr, "scan and grammar differ: %s on \"%.*s\"\n", where, static_cast<int>(size), copy);
        std::abort();
    }
    delete[] copy;
}

// Over the whole text, each of its lines and each line's value (after its first ':'): the
// seeds are messages, whose lines are what the scans are given.
void compare_scans_by_line(const char* first, const char* last)
{
    compare_scans(first, last);
    const char* p = first;
    while (p < last) {
        const char* end = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(last - p)));
        const char* next = end == nullptr ? last : end + 1;
        if (end == nullptr) {
            end = last;
        }
        if (end > p && end[-1] == '\r') {
            --end;
        }
        compare_scans(p, end);
        if (const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<std::size_t>(end - p)))) {
            compare_scans(colon + 1, end);
        }
        p = next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly size bytes, so that reading past the input is caught.
    char* bytes = new char[size == 0 ? 1 : size];
    if (size != 0) {
        std::memcpy(bytes, data, size);
    }
    const char* first = bytes;
    const char* last = bytes + size;

    sip::frame_result r = sip::frame_datagram(first, size);
    if (r.msg) {
        touch(*r.msg);
    }

    sink out;
    sip::stream_framer stream(1024);
    std::size_t cut = size == 0 ? 0 : static_cast<unsigned char>(bytes[0]) % size;
    stream.feed(first, cut, out);
    stream.feed(first + cut, size - cut, out);
    stream.finish(out);

    sip::uri u(sip::text_ref(first, last));
    touch(u);
    each_grammar<sip::request_line>(sip::parse_request_line, first, last);
    each_grammar<sip::status_line>(sip::parse_status_line, first, last);
    each_grammar<sip::header_line>(sip::parse_header_line, first, last);
    each_grammar<sip::cseq>(sip::parse_cseq, first, last);
    each_grammar<sip::name_addr>(sip::parse_name_addr_header, first, last);
    each_grammar<sip::contact_list>(sip::parse_contact, first, last);
    each_grammar<sip::route_list>(sip::parse_route, first, last);
    each_grammar<sip::media_type>(sip::parse_media_type, first, last);
    each_grammar<sip::challenge>(sip::parse_challenge, first, last);
    each_grammar<sip::credentials>(sip::parse_credentials, first, last);
    sip::lf_array<sip::via> vias;
    sip::parse_via(vias, first, last);
    sip::lf_array<sip::listed_token> tokens;
    sip::parse_token_list(tokens, first, last);
    for (const sip::listed_token& t : tokens) {
        touch(t.name);
        touch(t.parameters);
    }
    (void)sip::base64_decode(sip::text_ref(first, last));
    compare_scans_by_line(first, last);

    delete[] bytes;
    return 0;
}
