#pragma once
// The grammars of what the stack parses most - URIs, the start lines, Via, the address
// headers and Content-Type - as Spirit rules. The stack parses these with plain scans written
// out by hand (scanners.cpp); the rules stay as the definition those scans are held to: the
// tests and the fuzzer run both over the same text and compare what they made.
#include "Components/MediaServer/sipstack/grammar/address_grammar.h"
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"
#include "Components/MediaServer/sipstack/uri.h"

namespace sip::grammar {

namespace reference {

// As uri::parse: the scheme reset first, other fields left as they were until written.
const char* parse_uri(sip::uri& target, const char* first, const char* last) noexcept;
const char* parse_request_line(request_line& target, const char* first, const char* last) noexcept;
const char* parse_status_line(status_line& target, const char* first, const char* last) noexcept;
const char* parse_via(lf_array<via>& list, const char* first, const char* last) noexcept;
const char* parse_name_addr_header(name_addr& target, const char* first, const char* last) noexcept;
const char* parse_contact(contact_list& target, const char* first, const char* last) noexcept;
const char* parse_route(route_list& target, const char* first, const char* last) noexcept;
const char* parse_name_addr(route_entry& target, const char* first, const char* last) noexcept;
const char* parse_media_type(media_type& target, const char* first, const char* last) noexcept;

} // namespace reference

// The boundary parameter of a media type parsed up to end, shared by both forms.
void find_boundary(media_type& target, const char* end) noexcept;

// Runs each parser above and its hand-written form over [first, last), each into a fresh
// record, and compares where they end and every field they set (the positions of texts, not
// only their bytes). Null when all agree; otherwise the first field that differs, as
// "via[1].branch".
const char* first_difference(const char* first, const char* last) noexcept;

} // namespace sip::grammar
