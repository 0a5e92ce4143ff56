#pragma once
// Records and parse operations of the headers made of addresses and parameter lists:
// To and From, Contact, Route, Record-Route and Content-Type.
#include <cstdint>

#include "Components/MediaServer/sipstack/lf_array.h"
#include "Components/MediaServer/sipstack/text_ref.h"
#include "Components/MediaServer/sipstack/uri.h"

namespace sip {

struct name_addr {
    text_ref whole;
    text_ref display_name;
    text_ref uri;
    text_ref parameters;
    text_ref tag;
};

struct contact_entry {
    text_ref whole;
    text_ref display_name;
    sip::uri uri;
    text_ref parameters;
    std::int32_t expires = -1;
    float q = 0.0f;
};

struct contact_list {
    text_ref whole;
    std::uint8_t star = 0;
    lf_array<contact_entry> entries;
};

struct route_entry {
    text_ref whole;
    text_ref display_name;
    text_ref uri_text;
    text_ref parameters;
    // Room for the parsed URI; the header grammars leave it unparsed.
    sip::uri uri;
};

struct route_list {
    text_ref whole;
    lf_array<route_entry> entries;
};

struct media_type {
    text_ref whole;
    text_ref type;
    text_ref subtype;
    text_ref boundary;
    text_ref parameters;
};

const char* parse_name_addr_header(name_addr& target, const char* first, const char* last) noexcept;
const char* parse_contact(contact_list& target, const char* first, const char* last) noexcept;
const char* parse_route(route_list& target, const char* first, const char* last) noexcept;
// Same grammar as Route; the caller appends the record to the message's Record-Route list.
const char* parse_record_route(route_list& target, const char* first, const char* last) noexcept;
const char* parse_media_type(media_type& target, const char* first, const char* last) noexcept;
// One name-addr (display name and URI text) of a Route or Record-Route element.
const char* parse_name_addr(route_entry& target, const char* first, const char* last) noexcept;

} // namespace sip
