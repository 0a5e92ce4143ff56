#pragma once
// Records and parse operations of the message level: start lines, header lines, numbers,
// Call-ID, CSeq, Via and the shared tokens (methods, transports, URI schemes).
//
// Every parse takes a target record and a range [first, last) and returns the end of what
// it matched, or null. A match may stop before last; trailing text is not an error.
#include <cstdint>

#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/lf_array.h"
#include "Components/MediaServer/sipstack/text_ref.h"
#include "Components/MediaServer/sipstack/uri.h"

namespace sip {

inline constexpr std::uint32_t all_ones = 0xFFFFFFFFu;

struct request_line {
    text_ref whole;
    coded_token method;
    uri request_uri;
};

struct status_line {
    text_ref whole;
    std::int32_t code = 0;
    text_ref reason;
};

struct header_line {
    text_ref whole;
    text_ref name;
    text_ref value;
};

struct number_value {
    text_ref whole;
    std::uint32_t value = all_ones;
};

struct cseq {
    text_ref whole;
    std::uint32_t number = all_ones;
    coded_token method;
};

struct via {
    text_ref whole;
    coded_token transport;
    text_ref host;
    std::uint16_t port = 0;
    std::uint8_t rport = 0;
    text_ref parameters;
    text_ref branch;
};

// One entry of a list of tokens (Allow, Supported, Require, Accept, Event...): the token, or
// a type and subtype as Accept's media ranges are, and its parameters from the first ';'
// (empty when it has none).
struct listed_token {
    text_ref name;
    text_ref parameters;
};

const char* parse_request_line(request_line& target, const char* first, const char* last) noexcept;
const char* parse_status_line(status_line& target, const char* first, const char* last) noexcept;
const char* parse_header_line(header_line& target, const char* first, const char* last) noexcept;
const char* parse_number(number_value& target, const char* first, const char* last) noexcept;
const char* parse_call_id(text_ref& target, const char* first, const char* last) noexcept;
const char* parse_cseq(cseq& target, const char* first, const char* last) noexcept;
// One Via header value; each via-parm of a comma-joined value is appended to list in order.
// Returns the end of the last via-parm that matched, or null when the first did not.
const char* parse_via(lf_array<via>& list, const char* first, const char* last) noexcept;
// A comma-separated list of tokens, each possibly with parameters; each entry is appended to
// list in order. An empty or blank text is an empty list and matches where it starts.
// Returns the end of the last entry that matched, or null when the first did not.
const char* parse_token_list(lf_array<listed_token>& list, const char* first, const char* last) noexcept;
const char* parse_method(coded_token& target, const char* first, const char* last) noexcept;
const char* parse_transport(coded_token& target, const char* first, const char* last) noexcept;
const char* parse_scheme(coded_token& target, const char* first, const char* last) noexcept;
// The constant token of a method code 1 to 5; a null token for any other code.
coded_token known_method(std::int32_t code) noexcept;

// Builds every grammar of the stack now, so that first use never races between threads.
void build_grammars() noexcept;

} // namespace sip
