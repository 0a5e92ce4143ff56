#pragma once
// Writers of the header blocks and lines of outgoing messages.
//
// Each writer makes one text piece with the exact characters of its lines ("\r\n" ends
// every line) and returns a counted reference to it, null when no block could be had.
// Text copied from a received message is copied byte for byte; an absent text writes
// nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "Components/MediaServer/sipstack/lf_array.h"
#include "Components/MediaServer/sipstack/message.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/text_ref.h"

namespace sip {

// A text argument of a writer: a reference into a received message (null writes nothing)
// or a string of the caller's.
class text_arg {
public:
    text_arg(const text_ref& text) noexcept : text_(text.view()) {}
    text_arg(std::string_view text) noexcept : text_(text) {}
    text_arg(const std::string& text) noexcept : text_(text) {}
    text_arg(const char* text) noexcept : text_(text == nullptr ? std::string_view() : std::string_view(text)) {}

    std::string_view view() const noexcept { return text_; }

private:
    std::string_view text_;
};

// "User-Agent: ..." with the server's name and version, and its line end.
void write_user_agent(std::string& out);
// The From line of a received message rebuilt from its parts, then the User-Agent line.
void write_from_line(std::string& out, const name_addr& from);

// "SIP/2.0 <code> <reason>"; the standard phrase when the reason is absent or empty.
part_ref write_status_line(int code, text_arg reason);
// "<method> <uri> SIP/2.0"
part_ref write_request_line(text_arg method, text_arg uri);
// The Content-Type and Content-Length lines, the blank line, then the SDP.
part_ref write_sdp_body(text_arg sdp);

// The headers of a response copied from the request it answers: Via lines, From and
// User-Agent, To, Call-ID, CSeq, Record-Route lines.
part_ref response_headers(message_ref request);
// The same, with the local tag put on a To that has none yet; the piece carries the tag.
part_ref response_headers_with_tag(message_ref request, text_arg tag);
// The answer to a request refused for `fault` ("bad start line", "duplicate CSeq" ...), made
// from its raw bytes [first, last) (start line, header lines, perhaps more): 505 when its
// protocol is a SIP version other than 2.0, else 400 with the fault, first letter raised,
// as the reason phrase; 513 with its standard phrase for message_too_long. Its Via lines, From, To, Call-ID and CSeq are copied as received
// (the first of those that came twice), then User-Agent and a Content-Length of 0. Null for
// a response, for a start line not shaped as a request's, and - unless `whatever_found`,
// for a message framed whole whose fault is one of them missing - when one of those headers
// is missing or empty: nothing tells the sender what the answer is for.
part_ref write_refusal(std::string_view fault, const char* first, const char* last, bool whatever_found = false);

// From, User-Agent, To and Call-ID of the response that an ACK acknowledges.
part_ref ack_headers(const message& response);

// From, To, Call-ID and User-Agent of a request that creates a dialog.
part_ref dialog_request_headers(text_arg from_uri, text_arg from_display_name, text_arg tag, text_arg to_uri,
                                text_arg to_display_name, text_arg call_id);
// From, To and Call-ID as given, then User-Agent.
part_ref request_headers(text_arg from, text_arg to, text_arg call_id);
// From with its tag, To and Call-ID; no User-Agent.
part_ref request_headers(text_arg from, text_arg from_tag, text_arg to, text_arg call_id);
// From and To with their tags, Call-ID, then User-Agent.
part_ref request_headers(text_arg from, text_arg from_tag, text_arg to, text_arg to_tag, text_arg call_id);

// "CSeq: <number> <method>"
part_ref cseq_line(std::uint32_t number, text_arg method);
// "Contact: <uri>"
part_ref contact_line(text_arg uri);

// One Route line per Record-Route line of a request, in the order received.
part_ref route_lines(const lf_array<route_list>& record_route);
// One Route line per Record-Route line of a response, last line first and, inside each
// line, its addresses last first.
part_ref reversed_route_lines(const lf_array<route_list>& record_route);
// The Route lines of the list, then "Route: <uri>" as the last line.
part_ref route_lines_then_uri(const lf_array<route_list>& record_route, text_arg uri);
part_ref reversed_route_lines_then_uri(const lf_array<route_list>& record_route, text_arg uri);

// The Digest challenge a server answers an unauthenticated request with.
part_ref digest_challenge_line(text_arg realm, text_arg nonce, text_arg algorithm, text_arg qop);

} // namespace sip
